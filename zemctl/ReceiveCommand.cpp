/*
 * Records a DVB-over-IP stream into a file: the output is opened first, then the receiver thread
 * starts on the given source and interface. A loop waits for a stop signal in short slices and
 * drains the receiver's ring into the file sink until the time limit, Ctrl+C or a write failure.
 * Afterwards it flushes what the receiver still holds, stops it, closes the file and reports the
 * counters as text or JSON. The progress line is redrawn in place only when stderr is a terminal.
 */
#include "zemctl/ReceiveCommand.h"

#include "zemctl/CommandLine.h"
#include "zemctl/FileSink.h"
#include "zemctl/JsonWriter.h"
#include "zemctl/StopSignals.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace zemctl {

using namespace zem::engine;

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);
// Each read from the receiver takes at most 1 MiB (1 << 20 bytes); the drain loop repeats reads
// until the ring returns nothing.
constexpr std::size_t kReadSize = 1 << 20;

std::string progressLine(const DvbIpRecvCounters& counters, std::chrono::steady_clock::duration elapsed)
{
    // Elapsed time is shown as h:mm:ss, e.g. 3725 s gives 1:02:05, and the payload in decimal
    // megabytes (1e6 bytes).
    const long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[200];
    std::snprintf(text, sizeof text, "receiving  %lld:%02lld:%02lld  %.1f MB  %.0f bit/s  ", s / 3600, s / 60 % 60, s % 60,
                  static_cast<double>(counters.payloadBytes) / 1e6, counters.measuredBitrate);
    return text + ReceiveCommand::countsText(counters);
}

}  // namespace

std::string ReceiveCommand::countsText(const DvbIpRecvCounters& counters)
{
    return "lost " + std::to_string(counters.order.lost) + ", duplicates " + std::to_string(counters.order.duplicates) +
           ", late " + std::to_string(counters.order.late) + ", reordered " + std::to_string(counters.order.reordered) +
           ", resyncs " + std::to_string(counters.order.resyncs);
}

int ReceiveCommand::run(std::ostream& out, std::ostream& err) const
{
    const std::string prefix = "zemctl: receive: ";
    FileSink sink;
    // The file is opened before the receiver is set up, so a bad path fails before any network
    // work; the error code from open is turned into text by strerror.
    if (const int error = sink.open(m_options.output); error != 0) {
        err << prefix << m_options.output << ": " << std::strerror(error) << '\n';
        return kExitFailure;
    }

    // Blocked before the receive threads start, so that the stop request reaches this thread.
    StopSignals stopSignals;
    CDvbIpRecvThread receiver;
    receiver.setSource(m_options.source.address, m_options.source.port, m_options.rtp ? 1 : 0);
    receiver.setInterface(m_options.interfaceName);
    // Any result other than 1 is taken as failure and reported with the receiver's own error text.
    if (receiver.start() != 1) {
        err << prefix << m_options.source.text << ": " << receiver.error() << '\n';
        return kExitFailure;
    }
    // The kernel may grant a smaller socket buffer than requested; this only prints a note and
    // receiving goes on.
    if (receiver.receiveBufferSize() < CDvbIpRecvThread::kRequestedReceiveBuffer)
        err << prefix << "note: the socket receive buffer is " << receiver.receiveBufferSize() << " bytes of the "
            << CDvbIpRecvThread::kRequestedReceiveBuffer << " asked; raise net.core.rmem_max for high rates\n";

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto started = std::chrono::steady_clock::now();
    // Without a seconds option the deadline is the largest time point, so only a stop signal or a
    // write failure ends the loop.
    const auto end = m_options.seconds ? started + std::chrono::seconds(*m_options.seconds)
                                       : std::chrono::steady_clock::time_point::max();
    auto nextProgress = started;
    std::vector<std::uint8_t> buffer(kReadSize);
    std::string failure;
    // Reads until the ring is empty or the first write fails; the failure text then stays set,
    // which also ends the outer loop.
    auto drainRing = [&] {
        for (int n = receiver.read(buffer.data(), kReadSize); n > 0 && failure.empty();
             n = receiver.read(buffer.data(), kReadSize))
            if (!sink.send(buffer.data(), static_cast<std::size_t>(n), 0))
                failure = m_options.output + ": writing failed: " + std::strerror(sink.lastError());
    };
    bool stopped = false;
    while (failure.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        // The wait is cut to the time left before the deadline, so the 20 ms poll never overshoots
        // the limit, e.g. with 5 ms left it waits 5 ms.
        const auto wait = std::min<std::chrono::steady_clock::duration>(kPollPeriod, end - now);
        if (stopSignals.wait(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
            stopped = true;
            break;
        }
        drainRing();
        if (terminal && std::chrono::steady_clock::now() >= nextProgress) {
            // The line is redrawn at most every 100 ms although polling runs every 20 ms; "\x1b[K"
            // clears what remains of the old line after the carriage return.
            nextProgress = std::chrono::steady_clock::now() + kProgressPeriod;
            err << '\r' << progressLine(receiver.counters(), std::chrono::steady_clock::now() - started) << "\x1b[K"
                << std::flush;
        }
    }
    // What still waits in the reorder window belongs to the recording too.
    receiver.finish();
    // Draining once more after finish puts the released datagrams into the file before the
    // counters are read and the receiver is stopped.
    drainRing();
    const DvbIpRecvCounters counters = receiver.counters();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    receiver.stop();
    if (terminal)
        err << '\r' << progressLine(counters, std::chrono::steady_clock::now() - started) << "\x1b[K\n";
    // A close error is reported only when no write failure came before, so the first failure is
    // the one shown.
    if (const int error = sink.close(); error != 0 && failure.empty())
        failure = m_options.output + ": writing failed: " + std::strerror(error);
    if (!failure.empty()) {
        err << prefix << failure << '\n';
        return kExitFailure;
    }
    if (counters.ringOverflows > 0)
        err << prefix << "note: " << counters.ringOverflows << " datagrams did not fit the receive ring and were dropped\n";
    if (counters.poolExhausted > 0)
        err << prefix << "note: " << counters.poolExhausted << " datagrams found no free receive buffer and were dropped\n";

    if (m_options.json) {
        JsonWriter json;
        json.beginObject();
        json.key("source").value(m_options.source.text);
        json.key("output").value(m_options.output);
        json.key("rtp").value(m_options.rtp);
        json.key("end").value(stopped ? "stopped" : "finished");
        // Seconds are rounded to one decimal, e.g. 12.34 becomes 123.4, rounds to 123, and is
        // shown as 12.3.
        json.key("seconds").value(static_cast<double>(std::llround(seconds * 10)) / 10);
        json.key("datagrams").value(counters.datagrams);
        json.key("bytesWritten").value(sink.bytesWritten());
        json.key("measuredBitrate").value(static_cast<double>(std::llround(counters.measuredBitrate)));
        json.key("lost").value(counters.order.lost);
        json.key("duplicates").value(counters.order.duplicates);
        json.key("late").value(counters.order.late);
        json.key("reordered").value(counters.order.reordered);
        json.key("resyncs").value(counters.order.resyncs);
        json.key("malformed").value(counters.malformed);
        json.key("otherSources").value(counters.foreign);
        // Both kinds of local loss, ring overflows and an exhausted buffer pool, are summed here;
        // they were already printed separately as notes.
        json.key("dropped").value(counters.ringOverflows + counters.poolExhausted);
        json.key("receiveBuffer").value(receiver.receiveBufferSize());
        json.endObject();
        out << json.str();
    } else {
        out << "received " << counters.datagrams << " datagrams, " << sink.bytesWritten() << " bytes into "
            << m_options.output << " in " << std::llround(seconds) << " s at "
            << std::llround(counters.measuredBitrate) << " bit/s; " << countsText(counters);
        if (counters.malformed > 0 || counters.foreign > 0)
            out << "; malformed " << counters.malformed << ", from other sources " << counters.foreign;
        out << '\n';
    }
    out.flush();
    return out ? kExitOk : kExitFailure;
}

}  // namespace zemctl
