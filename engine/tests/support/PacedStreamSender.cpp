/*
 * Streams a byte buffer endlessly over loopback: the constructor configures and starts the sender,
 * and a feeder thread copies the buffer into it block by block, wrapping to the start. The
 * destructor ends the feeder before stopping the sender, so no write reaches a stopped sender.
 */
#include "PacedStreamSender.h"

#include <algorithm>
#include <chrono>

namespace zem::engine::test {

PacedStreamSender::PacedStreamSender(std::vector<std::uint8_t> stream, int port, bool rtp, int bitrate,
                                     unsigned packetSize)
    : m_stream(std::move(stream))
{
    m_sender.setDestination(0x7F000001, port, rtp ? 1 : 0);
    m_sender.setRate(bitrate, packetSize);
    // An empty stream keeps the feeder from starting, since feed() wraps its offset modulo the
    // stream size.
    m_started = m_sender.start() == 1 && !m_stream.empty();
    if (m_started)
        m_feeder = std::thread([this] { feed(); });
}

PacedStreamSender::~PacedStreamSender()
{
    m_feeding = false;
    if (m_feeder.joinable())
        m_feeder.join();
    m_sender.stop();
}

void PacedStreamSender::feed()
{
    // Room for the incomplete packet the sender may put in front of a block.
    constexpr std::size_t kHeadroom = 512;
    constexpr std::size_t kBlock = 188 * 700;
    std::vector<std::uint8_t> buffer(kHeadroom + kBlock);
    std::size_t offset = 0;
    while (m_feeding) {
        const std::size_t length = std::min(kBlock, m_stream.size() - offset);
        std::copy_n(m_stream.begin() + static_cast<std::ptrdiff_t>(offset), length, buffer.begin() + kHeadroom);
        if (m_sender.write(buffer.data() + kHeadroom, static_cast<unsigned>(length)) == 0) {
            // The ring is full: the pacing makes room.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The offset stays put, so the same block is tried again.
            continue;
        }
        // A short last block ends a pass: 200,000 bytes go as 131,600 then 68,400, and the offset
        // wraps to 0.
        offset = (offset + length) % m_stream.size();
    }
}

}  // namespace zem::engine::test
