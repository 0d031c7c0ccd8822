/*
 * Pulls stream bytes from the receiver into one buffer with kHeadroom bytes free on each side,
 * passes them in place through the decoder when there is one, and hands them to the sink.
 * InsertStreamData may shorten length; after each send CopyStreamData is handed the headroom at
 * the buffer start, the room the header keeps for a held-back partial packet. Decoder changes are
 * applied only between blocks, and once more after the loop ends.
 */
#include "engine/NetworkPlaySource.h"

#include "engine/NetworkRateControl.h"

#include "streamlens/DecodeStream.h"

#include <thread>

namespace zem::engine {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kPausePoll = std::chrono::milliseconds(10);
constexpr auto kEmptyPoll = std::chrono::milliseconds(1);
}  // namespace

NetworkPlaySource::NetworkPlaySource(std::unique_ptr<CDvbIpRecvThread> receiver, CDecodeStream* decoder, PassSink& sink,
                                     NetworkRateControl* rateControl)
    : m_receiver(std::move(receiver)), m_decoder(decoder), m_sink(sink), m_rateControl(rateControl),
      m_buffer(kHeadroom + kBlockSize + kHeadroom, 0)
{
    // Without a decoder the queue is never opened, since there is nothing for a change to act on.
    if (m_decoder)
        m_changes.open();
}

NetworkPlaySource::~NetworkPlaySource()
{
    m_receiver->stop();
}

bool NetworkPlaySource::changeDecoder(DecoderChange change)
{
    return m_changes.push(std::move(change));
}

bool NetworkPlaySource::receiverHalfFull() const
{
    return static_cast<unsigned>(m_receiver->fill()) > CDvbIpRecvThread::kRingSize / 2;
}

void NetworkPlaySource::dropWhilePaused()
{
    // Reads happen only above half the ring, at most one block per 10 ms poll; dropped bytes still
    // count in m_bytesRead.
    if (receiverHalfFull())
        m_bytesRead += static_cast<std::uint64_t>(m_receiver->read(m_buffer.data() + kHeadroom, kBlockSize));
}

bool NetworkPlaySource::whileWaiting()
{
    if (m_rateControl)
        m_rateControl->run();
    // false only when paused with the ring over half full, which tells the sink to give up its
    // block.
    return !(m_paused && receiverHalfFull());
}

void NetworkPlaySource::restart()
{
    if (m_decoder) {
        m_decoder->ResetStreamData();
        m_decoder->ResetPCRRestamp();
        m_decoder->ResetPTSDTSRestamp(0);
        m_decoder->ResetFirstPCR();
    }
    m_sink.restarted(0);
}

PlaySource::Outcome NetworkPlaySource::play()
{
    if (m_rateControl)
        m_rateControl->begin();
    restart();

    End end = End::Stopped;
    // Starting the clock now makes the first read wait up to kGatherTime for kGatherBytes.
    Clock::time_point lastRead = Clock::now();
    while (m_running) {
        if (m_paused) {
            dropWhilePaused();
            std::this_thread::sleep_for(kPausePoll);
            continue;
        }
        if (m_rateControl)
            m_rateControl->run();
        m_changes.apply(m_decoder, m_bytesRead);

        // Example: 8 KiB in the ring and 4 ms since the last read, so it sleeps 1 ms and asks
        // again.
        if (static_cast<std::size_t>(m_receiver->fill()) < kGatherBytes && Clock::now() - lastRead < kGatherTime) {
            std::this_thread::sleep_for(kEmptyPoll);
            continue;
        }
        std::uint8_t* data = m_buffer.data() + kHeadroom;
        const int got = m_receiver->read(data, kBlockSize);
        if (got <= 0) {
            // Nothing came: the sender paused, or has not begun.
            std::this_thread::sleep_for(kEmptyPoll);
            continue;
        }
        lastRead = Clock::now();
        m_bytesRead += static_cast<std::uint64_t>(got);
        // A long, since the decoder may change the length it is handed.
        long length = got;
        if (m_decoder)
            m_decoder->InsertStreamData(data, length, static_cast<long>(kHeadroom));
        // The decoder may leave nothing to send; then the sink sees no call for this read.
        if (length > 0) {
            // Always kHeadroom, as data is the buffer start plus kHeadroom.
            const auto headroom = static_cast<std::size_t>(data - m_buffer.data());
            if (!m_sink.send(data, static_cast<std::size_t>(length), headroom)) {
                // The loop ends after this turn's CopyStreamData; finished() is still sent below.
                end = End::SinkRefused;
                m_running = false;
            }
        }
        if (m_decoder)
            m_decoder->CopyStreamData(m_buffer.data(), static_cast<long>(kHeadroom), m_buffer.data());
    }
    m_changes.apply(m_decoder, m_bytesRead, true);
    m_sink.finished();
    return {end, 0};
}

}  // namespace zem::engine
