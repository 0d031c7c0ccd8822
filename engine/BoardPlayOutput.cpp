#include "engine/BoardPlayOutput.h"

#include "engine/PlayRegisters.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace zem::engine {

namespace {

using Clock = std::chrono::steady_clock;

// The null packet of the pads: PID 0x1FFF, payload only, continuity counter 0, zero bytes after.
std::vector<std::uint8_t> makePad(int nullPacketSize)
{
    if (nullPacketSize <= 0)
        return {};
    const auto size = static_cast<std::size_t>(nullPacketSize);
    std::vector<std::uint8_t> pad(size * BoardPlayOutput::kPadPackets, 0);
    for (std::size_t p = 0; p < pad.size(); p += size) {
        pad[p] = 0x47;
        pad[p + 1] = 0x1F;
        pad[p + 2] = 0xFF;
        pad[p + 3] = 0x10;
    }
    return pad;
}

void forEach(const Forwarders& forwarders, auto call)
{
    for (StreamForwarder* forwarder : {forwarders.viewer, forwarders.analyzer, forwarders.sender})
        if (forwarder)
            call(*forwarder);
}

}  // namespace

BoardPlayOutput::BoardPlayOutput(CQVBoard& board, const Forwarders& forwarders, const PlayTiming& timing,
                                 int nullPacketSize, std::uint64_t rangeBegin)
    : m_board(board), m_forwarders(forwarders), m_timing(timing), m_rangeBegin(rangeBegin), m_pad(makePad(nullPacketSize))
{
}

void BoardPlayOutput::restarted(std::uint64_t offset)
{
    m_dropWaiting = false;
    // The output stops first: with its FIFO emptied under it, it would run dry and flag an
    // underflow. The engine starts it again once the buffers hold enough of the new data.
    setOutputRunning(m_board, false);
    // The device's play path starts afresh: driver ring, device FIFO and the play itself.
    m_board.ResetPlayFifo();
    m_board.StopPlaying();
    fifoResetStrobe(m_board, m_timing.strobe);
    if (!m_board.StartPlaying()) {
        m_failure = Failure::StartRefused;
        return;
    }
    forEach(m_forwarders, [](StreamForwarder& f) { f.reset(); });
    {
        // What was buffered is gone; the passes that ended in it never left the device.
        const std::lock_guard lock(m_passMutex);
        m_passEnds.clear();
        m_padding.clear();
    }
    m_bytesSent = offset > m_rangeBegin ? offset - m_rangeBegin : 0;
    // Before the count, so that whoever sees the new count sees its base.
    m_restartBase = m_bytesSent.load();
    ++m_restarts;
    sendPad();
}

bool BoardPlayOutput::send(std::uint8_t* data, std::size_t length, std::size_t headroom)
{
    if (m_failure != Failure::None)
        return false;
    switch (sendToBoard(data, length)) {
    case Handover::Failed:
        return false;
    case Handover::Dropped:
        // A restart follows and starts the stream afresh everywhere; or a paused network play
        // gave the block up, and the stream goes on after a gap.
        return true;
    case Handover::Taken:
        break;
    }
    forEach(m_forwarders, [&](StreamForwarder& f) { f.data(data, length, headroom); });
    m_bytesSent += length;
    // A device the library has disabled (a failed register access, a reprogrammed FPGA) takes
    // blocks and drops them: the play ends as at the end of its data.
    if (!m_board.GetDeviceEnable()) {
        m_failure = Failure::DeviceGone;
        return false;
    }
    return true;
}

void BoardPlayOutput::wrapped(std::uint64_t /*passesDone*/)
{
    const std::lock_guard lock(m_passMutex);
    m_passEnds.push_back(m_bytesSent);
}

void BoardPlayOutput::finished()
{
    {
        // The last pass ends here. A pass cut short by a stop is never counted: the play is over
        // before anyone asks again.
        const std::lock_guard lock(m_passMutex);
        m_passEnds.push_back(m_bytesSent);
    }
    if (m_failure != Failure::None)
        return;
    if (m_pad.empty())
        sendClosingFill();
    else
        sendPad();
}

std::uint64_t BoardPlayOutput::passesPlayed(std::uint64_t bytesPlayed)
{
    const std::lock_guard lock(m_passMutex);
    while (!m_passEnds.empty() && m_passEnds.front() <= bytesPlayed) {
        m_passEnds.pop_front();
        ++m_passesPlayed;
    }
    return m_passesPlayed;
}

std::uint64_t BoardPlayOutput::withoutPads(std::uint64_t bytesPlayed)
{
    const std::lock_guard lock(m_passMutex);
    std::uint64_t stream = bytesPlayed;
    for (const Span& span : m_padding)
        if (bytesPlayed > span.begin)
            stream -= std::min(bytesPlayed - span.begin, span.length);
    return stream;
}

void BoardPlayOutput::sendPad()
{
    if (!m_pad.empty())
        sendPadding(m_pad.data(), m_pad.size());
}

void BoardPlayOutput::sendClosingFill()
{
    const std::uint64_t sinceRestart = m_bytesSent - m_restartBase;
    const std::size_t rest = static_cast<std::size_t>((sinceRestart + kClosingFill) % kTransferUnit);
    const std::vector<std::uint8_t> fill(kClosingFill + (rest == 0 ? 0 : kTransferUnit - rest), 0);
    sendPadding(fill.data(), fill.size());
}

void BoardPlayOutput::sendPadding(const std::uint8_t* data, std::size_t length)
{
    if (sendToBoard(data, length) != Handover::Taken)
        return;
    {
        const std::lock_guard lock(m_passMutex);
        m_padding.push_back({m_bytesSent, length});
    }
    m_bytesSent += length;
}

BoardPlayOutput::Handover BoardPlayOutput::sendToBoard(const std::uint8_t* data, std::size_t length)
{
    std::optional<Clock::time_point> refusedSince;
    for (;;) {
        const std::size_t missing = missingRoom(length);
        if (missing == 0 && m_board.SendPlayPacketDirect(data, static_cast<std::uint32_t>(length)))
            return Handover::Taken;
        // The driver's ring is full while the device takes its time; a device that has gone
        // refuses for ever, so after a while of refusals the thread asks.
        if (!m_running)
            return Handover::Failed;
        if (m_dropWaiting.exchange(false))
            return Handover::Dropped;
        if (m_waitTask && !m_waitTask())
            return Handover::Dropped;
        const Clock::time_point now = Clock::now();
        if (!refusedSince) {
            refusedSince = now;
        } else if (now - *refusedSince >= m_timing.deviceCheck) {
            if (!deviceAnswers()) {
                m_failure = Failure::DeviceGone;
                return Handover::Failed;
            }
            refusedSince = now;
        }
        std::this_thread::sleep_for(waitFor(missing));
    }
}

std::size_t BoardPlayOutput::missingRoom(std::size_t length)
{
    // The driver takes a block whole or not at all, and a block it refuses has been copied to it
    // all the same: at full rate the thread would copy each block dozens of times while the ring
    // is full. Its fill is a few bytes to ask for. Where the driver does not say, or the block
    // could never fit, the send finds out.
    const DriverPlayFifo fifo = readDriverPlayFifo(m_board);
    if (fifo.ringSize < length || fifo.ringFill > fifo.ringSize)
        return 0;
    const std::size_t room = fifo.ringSize - fifo.ringFill;
    return room >= length ? 0 : length - room;
}

std::chrono::milliseconds BoardPlayOutput::waitFor(std::size_t missing)
{
    // The ring makes room as fast as the device plays (word 3, in bit/s, as last written). Asking
    // again every millisecond would cost a request to the driver each time, for nothing; the
    // buffers behind the ring hold many times the longest wait.
    std::uint32_t bitrate = 0;
    {
        CQvRegisters registers(&m_board);
        bitrate = registers.registry().words[qvapi::kWordOutputBitrate];
    }
    if (missing == 0 || bitrate == 0)
        return m_timing.retry;
    const auto playing = std::chrono::milliseconds(static_cast<std::uint64_t>(missing) * 8 * 1000 / bitrate);
    return std::clamp(playing, m_timing.retry, std::max(m_timing.retry, m_timing.longestWait));
}

bool BoardPlayOutput::deviceAnswers()
{
    // Reading a register of a device that has gone disables the board; the FIFO level is a word
    // that reading cannot disturb.
    std::uint8_t level[4];
    m_board.GetFpgaRegs(level, static_cast<std::uint8_t>(4 * qvapi::kWordPlayFifoUsage), sizeof(level));
    return m_board.GetDeviceEnable() != FALSE;
}

}  // namespace zem::engine
