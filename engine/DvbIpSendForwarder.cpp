#include "engine/DvbIpSendForwarder.h"

#include <algorithm>
#include <cmath>

namespace zem::engine {

void DvbIpSendForwarder::setStreamFormat(double bitrate, int packetSize)
{
    const double rate = std::isfinite(bitrate) ? std::clamp(bitrate, 0.0, 2147483647.0) : 0.0;
    if (packetSize > 0)
        m_knownPacketSize = static_cast<unsigned>(packetSize);
    m_sender.setRate(static_cast<int>(rate), m_knownPacketSize);
}

void DvbIpSendForwarder::data(std::uint8_t* block, std::size_t length, std::size_t headroom)
{
    // The sender may put up to one packet in front of the block; the engines always leave that.
    if (headroom + 1 < CDvbIpSendThread::kMaxPacketSize || length > CDvbIpSendThread::kRingSize)
        return;
    m_sender.write(block, static_cast<unsigned>(length));
}

}  // namespace zem::engine
