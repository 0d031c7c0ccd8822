/*
 * Pushes blocks through a CDecodeStream using one reusable buffer whose first m_reserve bytes
 * belong to the decoder, and collects every range the decoder hands back. The constructor wires
 * the two recording trees into the decoder before any feed. Each feed copies the block behind the
 * reserve, calls InsertStreamData, records and appends the returned range, then calls
 * CopyStreamData, always in that order.
 */
#include "streamlens/tests/support/StreamFeeder.h"

#include <algorithm>
#include <cstring>

namespace streamlens::test {

StreamFeeder::StreamFeeder(long reserve) : m_reserve(reserve)
{
    m_decoder.SetPidTree(&m_pidTree);
    m_decoder.SetProgTree(&m_programTree);
}

int StreamFeeder::feed(const Bytes& block)
{
    // The reserve in front keeps the tail the previous call held back; it must survive between calls.
    const std::size_t needed = static_cast<std::size_t>(m_reserve) + block.size();
    // The buffer only grows. When it does, only the reserve part is carried over, because the
    // block area is overwritten right after.
    if (m_buffer.size() < needed) {
        Bytes grown(needed);
        std::copy_n(m_buffer.begin(), std::min<std::size_t>(m_buffer.size(), static_cast<std::size_t>(m_reserve)),
                    grown.begin());
        m_buffer.swap(grown);
    }
    std::memcpy(m_buffer.data() + m_reserve, block.data(), block.size());
    std::uint8_t* start = m_buffer.data() + m_reserve;
    std::uint8_t* data = start;
    long length = static_cast<long>(block.size());
    const int result = m_decoder.InsertStreamData(data, length, m_reserve);
    // data and length are in-out: after the call they describe the range to pass on, not the block
    // that went in.
    m_lastOffset = static_cast<long>(data - start);
    m_lastLength = length;
    m_output.insert(m_output.end(), data, data + length);
    m_lastCopy = m_decoder.CopyStreamData(m_buffer.data(), m_reserve, m_buffer.data());
    return result;
}

void StreamFeeder::feedInBlocks(const Bytes& stream, std::size_t blockSize)
{
    for (std::size_t at = 0; at < stream.size(); at += blockSize) {
        // Example: 1000 bytes in blocks of 376 are fed as 376, 376 and 248.
        const std::size_t n = std::min(blockSize, stream.size() - at);
        feed(Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n)));
    }
}

}  // namespace streamlens::test
