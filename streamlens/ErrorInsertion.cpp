#include "streamlens/ErrorInsertion.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();

// Positions saturate instead of wrapping: a pattern whose next error lies beyond 2^63 bytes simply
// never reaches it, while a wrapped position would land before the block.
std::int64_t addSaturated(std::int64_t a, std::int64_t b) { return a > kFar - b ? kFar : a + b; }

std::int64_t mulSaturated(std::int64_t a, std::int64_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return a > kFar / b ? kFar : a * b;
}

}  // namespace

void CErrorInsertion::SetErrorInsertion(int mode, std::int64_t distance, std::int64_t count, int packetSize)
{
    m_mode = mode;
    m_distance = std::max<std::int64_t>(distance, 1);
    m_count = std::max<std::int64_t>(count, 1);
    m_remaining = m_count;
    m_bit = 0;
    switch (mode) {
    case kBit:
        m_position = m_distance / 8;
        m_bit = static_cast<int>(m_distance % 8);
        break;
    case kByte:
        m_position = m_distance;
        break;
    case kPacket:
        // Before the first synchronisation the packet size is 0 and the first packet error lands
        // on the first packet of the first block.
        m_position = mulSaturated(m_distance, std::max(packetSize, 0));
        break;
    default:
        m_position = 0;
        break;
    }
}

void CErrorInsertion::DoErrorInsertion(std::uint8_t* data, std::int64_t length, int packetSize)
{
    if (!data || length <= 0)
        return;
    switch (m_mode) {
    case kBit:
        DoBitErrorInsertion(data, length, packetSize);
        break;
    case kByte:
        DoByteErrorInsertion(data, length, packetSize);
        break;
    case kPacket:
        DoPacketErrorInsertion(data, length, packetSize);
        break;
    default:
        break;
    }
}

void CErrorInsertion::DoBitErrorInsertion(std::uint8_t* data, std::int64_t length, int /*packetSize*/)
{
    while (m_position < length) {
        data[m_position] ^= static_cast<std::uint8_t>(1u << m_bit);
        std::int64_t step = 1;
        if (m_remaining > 1) {
            --m_remaining;
        } else {
            step = m_distance;
            m_remaining = m_count;
        }
        // The bit position (position × 8 + bit) moves on by step, without forming position × 8.
        m_position = addSaturated(m_position, step / 8);
        m_bit += static_cast<int>(step % 8);
        if (m_bit >= 8) {
            m_bit -= 8;
            m_position = addSaturated(m_position, 1);
        }
    }
    m_position -= length;
}

void CErrorInsertion::DoByteErrorInsertion(std::uint8_t* data, std::int64_t length, int /*packetSize*/)
{
    while (m_position < length) {
        data[m_position] = static_cast<std::uint8_t>(~data[m_position]);
        if (m_remaining > 1) {
            --m_remaining;
            m_position = addSaturated(m_position, 1);
        } else {
            m_remaining = m_count;
            m_position = addSaturated(m_position, m_distance);
        }
    }
    m_position -= length;
}

void CErrorInsertion::DoPacketErrorInsertion(std::uint8_t* data, std::int64_t length, int packetSize)
{
    // Without a packet size the pattern cannot move; it waits, untouched, for a synchronised block.
    if (packetSize <= 0)
        return;
    while (m_position < length) {
        // After a change of packet size the pattern's packets need not line up with the range:
        // only the bytes inside it are damaged.
        const std::int64_t end = std::min<std::int64_t>(addSaturated(m_position, packetSize), length);
        for (std::int64_t i = m_position; i < end; ++i)
            data[i] = static_cast<std::uint8_t>(~data[i]);
        if (m_remaining > 1) {
            --m_remaining;
            m_position = addSaturated(m_position, packetSize);
        } else {
            m_remaining = m_count;
            m_position = addSaturated(m_position, mulSaturated(m_distance, packetSize));
        }
    }
    m_position -= length;
}
