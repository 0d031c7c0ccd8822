#include "RecordSource.h"

#include "ByteClock.h"

namespace qvusb::emu {

RecordSource::RecordSource(std::uint64_t inputBitrate, std::size_t fifoSize)
    : m_inputBitrate(inputBitrate), m_fifoSize(fifoSize), m_generator(inputBitrate)
{
}

bool RecordSource::fill(std::chrono::nanoseconds step)
{
    // The input bitrate counts packets without their time stamps.
    m_level += bytesIn(step, m_inputBitrate, m_fillCarry, m_generator.unitSize(), TsGenerator::kPacketSize);
    if (m_level <= m_fifoSize)
        return false;
    m_generator.skip(m_level - m_fifoSize);
    m_level = m_fifoSize;
    return true;
}

bool RecordSource::deliver(std::uint8_t* buffer, std::size_t length)
{
    if (m_level < length)
        return false;
    m_generator.produce(buffer, length);
    m_level -= length;
    m_delivered += length;
    return true;
}

void RecordSource::reset()
{
    m_recording = false;
    m_level = 0;
    m_fillCarry = 0;
}

} // namespace qvusb::emu
