#pragma once

#include "engine/DecoderChangeQueue.h"
#include "engine/DvbIpRecvThread.h"
#include "engine/FilePassLoop.h"
#include "engine/PlaySource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CDecodeStream;

namespace zem::engine {

class NetworkRateControl;

// The DVB-over-IP input as the play thread's source: ordered stream bytes from a receiver,
// through the decoder (analysis, restamping and error insertion in place) to the sink, block by
// block, with the rate control run between blocks and while a block waits for the board. There is
// no range and no end: the play goes on until it is stopped or the sink refuses a block.
//
// Threads: play() on the play thread; stop(), setPaused() and changeDecoder() from any thread;
// whileWaiting() from the sink, on the play thread.
class NetworkPlaySource final : public PlaySource {
public:
    // Room in front of every block for the decoder's held-back partial packet.
    static constexpr std::size_t kHeadroom = 512;
    // The most one read takes from the receiver.
    static constexpr std::size_t kBlockSize = 0x80000 - kHeadroom;
    // A read waits for this much in the receiver's ring, or for kGatherTime since the last read:
    // a driver request per datagram would cost more than the stream.
    static constexpr std::size_t kGatherBytes = 32 * 1024;
    static constexpr std::chrono::milliseconds kGatherTime{10};

    // The receiver is started and stays the source's: it is stopped and released with it, after
    // the play thread has ended. decoder and rateControl may be missing; neither is owned.
    NetworkPlaySource(std::unique_ptr<CDvbIpRecvThread> receiver, CDecodeStream* decoder, PassSink& sink,
                      NetworkRateControl* rateControl);
    ~NetworkPlaySource() override;
    NetworkPlaySource(const NetworkPlaySource&) = delete;
    NetworkPlaySource& operator=(const NetworkPlaySource&) = delete;

    Outcome play() override;
    void stop() override { m_running = false; }
    void setPaused(bool paused) override { m_paused = paused; }
    bool changeDecoder(DecoderChange change) override;

    // For the sink while a block waits for room in the board's buffers: runs the rate control, and
    // says whether to go on waiting. A paused play does not wait once the receiver's ring is half
    // full: the block is given up rather than the stream that follows it.
    bool whileWaiting();

    // Any thread.
    std::uint64_t bytesRead() const { return m_bytesRead; }
    DvbIpRecvCounters receiverCounters() const { return m_receiver->counters(); }

private:
    void restart();
    // Paused: what piles up in the receiver beyond half its ring is read and dropped.
    void dropWhilePaused();
    bool receiverHalfFull() const;

    std::unique_ptr<CDvbIpRecvThread> m_receiver;
    CDecodeStream* const m_decoder;
    PassSink& m_sink;
    NetworkRateControl* const m_rateControl;
    std::vector<std::uint8_t> m_buffer;
    DecoderChangeQueue m_changes;

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_paused{false};
    std::atomic<std::uint64_t> m_bytesRead{0};
};

}  // namespace zem::engine
