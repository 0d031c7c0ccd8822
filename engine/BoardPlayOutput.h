#pragma once

#include "engine/FilePassLoop.h"
#include "engine/StreamForwarder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class CQVBoard;

namespace zem::engine {

// The waits of a play. The defaults are what the device needs; tests shorten them.
struct PlayTiming {
    std::chrono::milliseconds strobe{100};      // how long the FIFO reset strobe is held
    std::chrono::milliseconds retry{1};         // between two attempts to hand a block to the driver
    std::chrono::milliseconds longestWait{20};  // for room in the driver's ring, however much is missing
    std::chrono::milliseconds deviceCheck{100}; // refused this long, the thread asks whether the device is still there
};

// The board end of a play, the PassSink of its source: restarts the device's play path with a pad
// of null packets in front of the new data, hands every block to the driver until it takes it and
// then to the forwarders, and closes the play with a pad (a stream without packets, with zero
// bytes up to whole transfer units). It stops taking blocks when the device has gone or its play
// could not start, and says which.
//
// Threads: the PassSink operations run on the play thread. stop(), failure() and bytesSent() may
// be called from any thread; passesPlayed() from one thread at a time (the engine's control thread).
class BoardPlayOutput final : public PassSink {
public:
    // Null packets in a pad; a null packet size of 0 makes the pads empty.
    static constexpr int kPadPackets = 12;
    // The driver hands the device whole USB packets of up to 512 bytes (64 at full speed) and keeps
    // a rest shorter than that in its ring for good.
    static constexpr std::size_t kTransferUnit = 512;
    // A play without pads (SMPTE, raw data) ends with at least this many zero bytes, as many more
    // as make what went to the board since the restart a whole number of transfer units: the
    // stream's last bytes then leave the driver, and the device FIFO is done with them before the
    // play counts as drained (CPlayEngine::kDrainedLevel) and the FIFO is reset.
    static constexpr std::size_t kClosingFill = 1024;

    enum class Failure { None, DeviceGone, StartRefused };

    // rangeBegin: the file offset from which bytes sent are counted.
    BoardPlayOutput(CQVBoard& board, const Forwarders& forwarders, const PlayTiming& timing, int nullPacketSize,
                    std::uint64_t rangeBegin);

    void restarted(std::uint64_t offset) override;
    bool send(std::uint8_t* data, std::size_t length, std::size_t headroom) override;
    void wrapped(std::uint64_t passesDone) override;
    void finished() override;

    // Any thread: the next refused attempt gives the block up, and no pad waits for the driver.
    void stop() { m_running = false; }
    // Any thread, before the source is told to restart: a block that waits for room in the full
    // buffers is given up, so that the restart comes at once instead of after the device has
    // played a block's worth of the old position.
    void dropWaitingBlock() { m_dropWaiting = true; }
    Failure failure() const { return m_failure; }
    // Before the play: a task the play thread runs between two attempts to hand a block over (the
    // network source's rate control). Returning false gives the block up.
    void setWaitTask(std::function<bool()> task) { m_waitTask = std::move(task); }

    // Any thread. Bytes handed to the board, counted as the play tab counts them: from the range
    // start up to the position of the last restart, then every pad and block sent since.
    std::uint64_t bytesSent() const { return m_bytesSent; }
    // Any thread: how often the play path was restarted (the first start included).
    std::uint64_t restarts() const { return m_restarts; }
    // Any thread: where the last restart put the count of bytes sent (from the range start to its
    // position). The device cannot have played less since.
    std::uint64_t restartBase() const { return m_restartBase; }

    // Complete passes out of the device once `bytesPlayed` (bytes sent less what the buffers
    // still hold) have left it; passes cut off by a restart do not count.
    std::uint64_t passesPlayed(std::uint64_t bytesPlayed);
    // Of `bytesPlayed` (counted as bytesSent() counts), those of the stream: the pads and the
    // closing fill since the last restart left out. Any thread.
    std::uint64_t withoutPads(std::uint64_t bytesPlayed);

private:
    enum class Handover { Taken, Dropped, Failed };
    // SendPlayPacketDirect until the driver takes the bytes; Failed when stopped or the device has
    // gone first, Dropped when a restart wants the thread.
    Handover sendToBoard(const std::uint8_t* data, std::size_t length);
    // Bytes the driver's ring lacks for a block of length; 0 when it has room or does not say.
    std::size_t missingRoom(std::size_t length);
    // How long the device takes to play `missing` bytes out of the buffers, within the retry time
    // and the longest wait.
    std::chrono::milliseconds waitFor(std::size_t missing);
    bool deviceAnswers();
    void sendPad();
    // What ends a play without pads: kClosingFill zero bytes and up to a whole transfer unit.
    void sendClosingFill();
    // Hands bytes that are not the stream's to the board and counts them apart.
    void sendPadding(const std::uint8_t* data, std::size_t length);

    CQVBoard& m_board;
    const Forwarders m_forwarders;
    const PlayTiming m_timing;
    const std::uint64_t m_rangeBegin;
    std::vector<std::uint8_t> m_pad;
    std::function<bool()> m_waitTask;

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_dropWaiting{false};
    std::atomic<Failure> m_failure{Failure::None};
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<std::uint64_t> m_restarts{0};
    std::atomic<std::uint64_t> m_restartBase{0};

    // Guards the pass ends and the padding spans.
    std::mutex m_passMutex;
    std::deque<std::uint64_t> m_passEnds;  // bytes sent when each pass not yet played out ended
    std::uint64_t m_passesPlayed = 0;
    struct Span {
        std::uint64_t begin; // bytes sent before it
        std::uint64_t length;
    };
    std::vector<Span> m_padding; // pads and fill since the last restart
};

}  // namespace zem::engine
