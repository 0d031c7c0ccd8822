/*
 * Examines a transport stream file, checks its packet size and bitrate, then reads it in blocks
 * and offers each block to a CDvbIpSendThread until the file ends, or with looping until a stop
 * request. This thread owns the read loop and polls StopSignals between offers. On a terminal it
 * redraws a progress line from the sender's counters. SentPasses turns the sender's accepted and
 * sent byte counts into whole passes. When input ends it waits for the ring to drain unless
 * stopped, then stops the sender and prints a text or JSON summary.
 */
#include "zemctl/SendCommand.h"

#include "zemctl/CommandLine.h"
#include "zemctl/JsonWriter.h"
#include "zemctl/StopSignals.h"
#include "zemctl/TextTree.h"

#include "engine/DecoderWithTrees.h"
#include "engine/InputFile.h"
#include "engine/PlayFileModel.h"
#include "engine/UdpEndpoint.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unistd.h>
#include <vector>

namespace zemctl {

using namespace zem::engine;

namespace {

// The terminal line is redrawn at most this often; showProgress returns early until nextProgress
// is reached.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);
// While the ring is full the feeder waits this long before it offers the block again.
constexpr auto kRingFullWait = std::chrono::milliseconds(5);
// Bytes left free in front of the block inside the buffer; file data is always read to
// buffer.data() + kHeadroom.
constexpr std::size_t kHeadroom = 512;
// Whole datagrams per block read from the file.
constexpr std::size_t kDatagramsPerBlock = 64;

// Underflow is checked first, then busy, then timer, so only the first set bit in that order is
// named; with no bit set the text is empty and progressLine adds nothing.
std::string statusText(int status)
{
    if (status & CDvbIpSendThread::kStatusUnderflow)
        return "Network FIFO Underflow";
    if (status & CDvbIpSendThread::kStatusBusy)
        return "Network busy";
    if (status & CDvbIpSendThread::kStatusTimer)
        return "Network timer";
    return "";
}

// Floating seconds without truncation, e.g. 1500 ms gives 1.5.
double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Whole passes of the file that have left the socket. The reader runs ahead of the network by up
// to the sender's ring (30 MiB, many passes of a small file): a pass counts once the bytes the
// ring had taken at its end have been sent.
class SentPasses {
public:
    // The reader reached the end of the file; accepted: the sender's ring had taken that much.
    void passRead(std::uint64_t accepted) { m_ends.push_back(accepted); }
    // sent: payload bytes that have left.
    void update(std::uint64_t sent)
    {
        // Ends are pushed in the order the passes were read, so the front is the earliest; e.g.
        // ends at 1000 and 2000 with 1500 sent pop one end and count one pass.
        while (!m_ends.empty() && m_ends.front() <= sent) {
            m_ends.pop_front();
            ++m_sent;
        }
    }
    std::uint64_t count() const { return m_sent; }

private:
    std::deque<std::uint64_t> m_ends;
    std::uint64_t m_sent = 0;
};

}  // namespace

std::string SendCommand::progressLine(const DvbIpSendCounters& counters, int status,
                                      std::chrono::steady_clock::duration elapsed, std::uint32_t bitrate)
{
    // Whole seconds split into h:mm:ss, e.g. 3905 s prints 1:05:05.
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[160];
    // Widened to 64 bits before the multiplication by 100; the percentage is truncated, e.g. a
    // fill of half the ring minus one byte shows 49%.
    const unsigned ringPercent =
        static_cast<unsigned>(std::uint64_t{counters.ringFill} * 100 / CDvbIpSendThread::kRingSize);
    std::snprintf(text, sizeof text, "%s  %lld:%02lld:%02lld  %.1f MB  %u bit/s  ring %u%%",
                  counters.prefilled ? "sending" : "prefill", s / 3600, s / 60 % 60, s % 60,
                  static_cast<double>(counters.payloadBytes) / 1e6, bitrate, ringPercent);
    std::string line = text;
    // A status suffix follows only when statusText names a bit.
    const std::string state = statusText(status);
    if (!state.empty())
        line += "  " + state;
    return line;
}

int SendCommand::run(std::ostream& out, std::ostream& err) const
{
    const std::string& path = m_options.file;
    const std::string prefix = "zemctl: send: ";

    // The packet size and bitrate as opening the file in the playback tab finds them.
    DecoderWithTrees<TextTree> analysis;
    PlayFileModel model;
    model.setPath(path);
    // On failure the model's error code is turned into text, and nothing has been started yet.
    if (!model.examineTransportStream(analysis.decoder)) {
        err << prefix << path << ": " << std::strerror(model.errorCode()) << '\n';
        return kExitFailure;
    }
    const int packetSize = model.packetSize();
    // Only 188- and 204-byte packets are sent as they are. A size of 0 means no sync pattern was
    // found; any other size, such as 192 or 208, is refused as time-stamped.
    if (packetSize != 188 && packetSize != 204) {
        if (packetSize == 0)
            err << prefix << path << ": no transport stream found (no sync bytes at 188, 192, 204 or 208 byte spacing)\n";
        else
            err << prefix << path << " has " << packetSize
                << "-byte time-stamped packets, which do not go into datagrams unchanged; convert it first\n";
        return kExitFailure;
    }
    // An explicit --bitrate wins. Otherwise the file's measured bitrate is clamped to 0..4e9 so
    // the cast to 32 bits stays in range, and the range check below rejects the rest.
    const std::uint32_t bitrate =
        m_options.bitrate ? *m_options.bitrate : static_cast<std::uint32_t>(std::clamp(model.fileBitrate(), 0.0, 4e9));
    if (bitrate < CommandLine::kMinBitrate || bitrate > CommandLine::kMaxBitrate) {
        err << prefix << path << " has " << bitrate << " bit/s, outside 100000 to 214000000; give --bitrate\n";
        return kExitFailure;
    }
    InputFile file;
    if (const int error = file.open(path); error != 0) {
        err << prefix << path << ": " << std::strerror(error) << '\n';
        return kExitFailure;
    }
    const std::int64_t size = file.size();
    // Each pass starts reading here, so bytes before the first packet are never sent.
    const std::uint64_t first = model.beforeFirstPacket();

    // Blocked before the send thread starts, so that the stop request reaches this thread.
    StopSignals stopSignals;
    CDvbIpSendThread sender;
    sender.setDestination(m_options.destination.address, m_options.destination.port, m_options.rtp ? 1 : 0);
    sender.setMulticast(m_options.ttl != 0 ? m_options.ttl : CDvbIpSendThread::kDefaultMulticastTtl, m_options.interfaceName);
    sender.setRate(static_cast<int>(bitrate), static_cast<unsigned>(packetSize));
    // The sender must report 1 from start(). The open error is looked at only after that, and on
    // an error the started thread is stopped before returning.
    if (sender.start() != 1) {
        err << prefix << "the send thread cannot be started\n";
        return kExitFailure;
    }
    if (const std::string why = sender.openError(); !why.empty()) {
        sender.stop();
        err << prefix << m_options.destination.text << ": " << why << '\n';
        return kExitFailure;
    }

    SentPasses passes;
    // Progress is drawn only when standard error is a terminal; when it is redirected, only the
    // final summary is written.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto started = std::chrono::steady_clock::now();
    auto nextProgress = started;
    auto showProgress = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (!terminal || now < nextProgress)
            return;
        nextProgress = now + kProgressPeriod;
        const DvbIpSendCounters counters = sender.counters();
        // Passes are also counted while sending, so the count follows the bytes that have actually
        // left.
        passes.update(counters.payloadBytes);
        // '\r' returns to the start of the line, and "\x1b[K" clears what a longer previous line
        // left behind.
        err << '\r' << progressLine(counters, sender.status(), now - started, bitrate) << "\x1b[K" << std::flush;
    };

    // A full block holds kDatagramsPerBlock datagrams of packetSize-byte packets. The last read of
    // a pass may return fewer bytes.
    const std::size_t blockSize = kDatagramsPerBlock * CDvbIpSendThread::kPacketsPerDatagram * static_cast<std::size_t>(packetSize);
    std::vector<std::uint8_t> buffer(kHeadroom + blockSize);
    std::uint8_t* block = buffer.data() + kHeadroom;
    std::uint64_t offset = first;
    bool stopped = false;
    std::string failure;
    while (!stopped) {
        // The read is at an explicit offset: a negative count is a read failure and 0 is the end
        // of the file.
        const std::int64_t n = file.readAt(offset, block, blockSize);
        if (n < 0) {
            failure = path + ": reading failed: " + std::strerror(file.lastError());
            break;
        }
        if (n == 0) {
            // The accepted count is recorded at every end of file, the last pass included, before
            // looping is decided.
            passes.passRead(sender.counters().acceptedBytes);
            // With nothing past `first`, each read would return 0 at once, so looping also ends
            // then.
            if (!m_options.loop || size <= static_cast<std::int64_t>(first))
                break;
            offset = first;
            continue;
        }
        offset += static_cast<std::uint64_t>(n);
        // A result of 0 means the ring is full; the same block is offered again after each wait,
        // so no data is skipped. A stop request during the wait leaves the block unsent.
        while (sender.write(block, static_cast<unsigned>(n)) == 0) {
            if (stopSignals.wait(kRingFullWait)) {
                stopped = true;
                break;
            }
            showProgress();
        }
        // A zero-length poll, so a stop request is seen even when the ring never fills.
        if (!stopped && stopSignals.wait(std::chrono::milliseconds(0)))
            stopped = true;
        showProgress();
    }
    // Whatever is in the ring still leaves, paced, unless the user stopped.
    sender.endOfInput();
    // Draining happens only after a normal end; a stop or a read failure goes straight on to
    // stop().
    while (!stopped && failure.empty() && !sender.isDrained()) {
        if (stopSignals.wait(std::chrono::milliseconds(20)))
            stopped = true;
        showProgress();
    }
    sender.stop();
    // Stopped: nothing more leaves.
    const DvbIpSendCounters counters = sender.counters();
    const double elapsed = seconds(std::chrono::steady_clock::now() - started);
    // A final update after stop() so the last sent passes are counted.
    passes.update(counters.payloadBytes);
    // Only when every datagram was refused does the run fail with the last send error; partial
    // refusals give a note further down.
    if (failure.empty() && counters.datagrams == 0 && counters.droppedDatagrams > 0)
        failure = m_options.destination.text + ": the network refused every datagram: " + errnoText(counters.lastSendError);
    if (terminal)
        err << '\r' << progressLine(counters, 0, std::chrono::steady_clock::now() - started, bitrate) << "\x1b[K\n";
    if (!failure.empty()) {
        err << prefix << failure << '\n';
        return kExitFailure;
    }
    if (counters.droppedDatagrams > 0)
        err << prefix << "note: the network refused " << counters.droppedDatagrams << " datagrams\n";

    if (m_options.json) {
        JsonWriter json;
        json.beginObject();
        json.key("file").value(path);
        json.key("destination").value(m_options.destination.text);
        json.key("rtp").value(m_options.rtp);
        json.key("end").value(stopped ? "stopped" : "finished");
        json.key("bitrate").value(bitrate);
        json.key("packetSize").value(packetSize);
        json.key("passes").value(passes.count());
        json.key("datagrams").value(counters.datagrams);
        json.key("bytesSent").value(counters.payloadBytes);
        json.key("datagramsRefused").value(counters.droppedDatagrams);
        // Rounded to one decimal, e.g. 12.34 s gives 123.4, then 123, then 12.3.
        json.key("seconds").value(static_cast<double>(std::llround(elapsed * 10)) / 10);
        json.endObject();
        out << json.str();
    } else {
        out << (stopped ? "stopped after sending " : "sent ") << counters.payloadBytes << " bytes of " << path << " in "
            << counters.datagrams << " datagrams to " << m_options.destination.text << (m_options.rtp ? " (RTP)" : "")
            << " at " << bitrate << " bit/s in " << std::llround(elapsed) << " s\n";
    }
    out.flush();
    // The stream state after the flush decides the exit code, so a failed write of the summary
    // counts as failure.
    return out ? kExitOk : kExitFailure;
}

}  // namespace zemctl
