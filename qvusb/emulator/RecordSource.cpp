#include "RecordSource.h"

#include "ByteClock.h"
#include "TsGenerator.h"

#include <algorithm>

namespace qvusb::emu {

RecordSource::RecordSource(std::uint64_t inputBitrate, std::size_t fifoSize, std::unique_ptr<PacketInput> input)
    : m_inputBitrate(inputBitrate), m_fifoSize(fifoSize), m_input(std::move(input))
{
    if (!m_input)
        m_input = std::make_unique<TsGenerator>(inputBitrate);
}

RecordSource::~RecordSource() = default;

RingBuffer& RecordSource::fifo()
{
    // The ring keeps one byte free.
    if (!m_fifo)
        m_fifo = std::make_unique<RingBuffer>(m_fifoSize + 1);
    return *m_fifo;
}

void RecordSource::beginPacket(const CaptureSettings& settings)
{
    const std::size_t size = m_input->packetSize();
    m_input->nextPacket(m_unit.data());
    const auto pid = static_cast<std::uint16_t>(((m_unit[1] & 0x1F) << 8) | m_unit[2]);
    m_unitLength = 0;
    if (settings.passes(pid)) {
        m_unitLength = size;
        if (settings.timeStamping) {
            // The 27 MHz input clock, big-endian and wrapping at 32 bits, as the packet's first
            // byte arrived.
            const auto stamp = static_cast<std::uint32_t>(TsGenerator::ticksAt(m_inputBytes, m_inputBitrate));
            for (std::size_t i = 0; i < kTimeStampSize; ++i)
                m_unit[size + i] = static_cast<std::uint8_t>(stamp >> (8 * (kTimeStampSize - 1 - i)));
            m_unitLength += kTimeStampSize;
        }
    }
    m_arrived = 0;
    m_written = 0;
    m_arriving = true;
}

bool RecordSource::fill(std::chrono::nanoseconds step, const CaptureSettings& settings)
{
    bool overflow = false;
    std::uint64_t arriving = bytesIn(step, m_inputBitrate, m_fillCarry);
    const std::size_t size = m_input->packetSize();
    RingBuffer& ring = fifo();
    while (arriving > 0) {
        if (!m_arriving)
            beginPacket(settings);
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(arriving, size - m_arrived));
        m_arrived += count;
        arriving -= count;
        m_inputBytes += count;
        // A kept packet enters the FIFO as it arrives, its stamp spread over it, so that the FIFO
        // fills at the input rate stretched by the stamps.
        const std::size_t due = m_arrived == size ? m_unitLength : m_arrived * m_unitLength / size;
        if (due > m_written) {
            // A full FIFO loses its oldest bytes, and the host sees a gap in the stream there.
            const std::size_t dropped = ring.appendOverwriting(m_unit.data() + m_written, due - m_written);
            m_lost += dropped;
            overflow = overflow || dropped > 0;
            m_written = due;
        }
        if (m_arrived == size)
            m_arriving = false;
    }
    return overflow;
}

bool RecordSource::deliver(std::uint8_t* buffer, std::size_t length)
{
    if (level() < length)
        return false;
    m_fifo->take(buffer, length);
    m_delivered += length;
    return true;
}

void RecordSource::emptyFifo()
{
    if (m_fifo)
        m_fifo->reset();
    // The rest of a packet that was arriving has nowhere to go.
    if (m_arriving)
        m_unitLength = m_written = 0;
}

void RecordSource::reset()
{
    m_recording = false;
    emptyFifo();
    m_fillCarry = 0;
}

} // namespace qvusb::emu
