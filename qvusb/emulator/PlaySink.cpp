#include "PlaySink.h"

#include "ByteClock.h"

#include <algorithm>

namespace qvusb::emu {

bool PlaySink::accept(std::size_t length)
{
    if (m_level + length > m_fifoSize)
        return false;
    m_level += length;
    m_received += length;
    return true;
}

bool PlaySink::drain(std::chrono::nanoseconds step, std::uint32_t bitrate)
{
    const std::uint64_t due = bytesIn(step, bitrate, m_drainCarry);
    const bool underflow = due > m_level;
    const std::uint64_t drained = std::min(due, m_level);
    m_level -= drained;
    m_drained += drained;
    return underflow;
}

void PlaySink::reset()
{
    m_playing = false;
    m_level = 0;
    m_drainCarry = 0;
}

} // namespace qvusb::emu
