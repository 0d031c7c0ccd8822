/*
 * A fixed-size byte ring with its own mutex. Equal read and write indices mean empty, and one slot
 * always stays unused, so the ring holds at most size − 1 bytes. Producers either append all or
 * nothing, or append after dropping the oldest bytes in whole units. Consumers take bytes, or peek
 * and then skip. Copies in and out are split in two at the wrap.
 */
#include "RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace qvusb {

RingBuffer::RingBuffer(std::size_t size) : m_data(std::make_unique<std::uint8_t[]>(size)), m_size(size)
{
}

std::size_t RingBuffer::fillLocked() const
{
    // Size 8, read 6, write 2: 2 + 8 − 6 = 4 bytes held.
    return m_write >= m_read ? m_write - m_read : m_write + m_size - m_read;
}

std::size_t RingBuffer::fill() const
{
    std::lock_guard lock(m_mutex);
    return fillLocked();
}

std::size_t RingBuffer::freeSpace() const
{
    std::lock_guard lock(m_mutex);
    return m_size - 1 - fillLocked();
}

std::size_t RingBuffer::readIndex() const
{
    std::lock_guard lock(m_mutex);
    return m_read;
}

std::size_t RingBuffer::writeIndex() const
{
    std::lock_guard lock(m_mutex);
    return m_write;
}

void RingBuffer::copyInLocked(const std::uint8_t* data, std::size_t length)
{
    // The caller must already have checked room. Size 8, write 6, length 4: two bytes go to 6..7,
    // two to 0..1, and write becomes 2.
    const std::size_t first = std::min(length, m_size - m_write);
    std::memcpy(m_data.get() + m_write, data, first);
    std::memcpy(m_data.get(), data + first, length - first);
    m_write = (m_write + length) % m_size;
}

bool RingBuffer::appendIfFits(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    // A zero-length append always succeeds and changes nothing.
    if (length > m_size - 1 - fillLocked())
        return false;
    if (length > 0)
        copyInLocked(data, length);
    return true;
}

std::size_t RingBuffer::appendOverwriting(const std::uint8_t* data, std::size_t length, std::size_t dropUnit)
{
    std::lock_guard lock(m_mutex);
    // A block of size bytes or more could not fit even in an empty ring; nothing is written and
    // nothing is dropped.
    if (length == 0 || length >= m_size)
        return 0;
    const std::size_t fill = fillLocked();
    const std::size_t freeBytes = m_size - 1 - fill;
    std::size_t dropped = 0;
    if (length > freeBytes) {
        // length < size guarantees excess <= fill, so dropping "excess" is always possible;
        // rounding up to the unit keeps the reader on the producer's transfer grid.
        const std::size_t excess = length - freeBytes;
        const std::size_t unit = std::max<std::size_t>(dropUnit, 1);
        // Size 1024, fill 1000, free 23, length 100, unit 64: excess 77 rounds up to 128, and read
        // moves on 128 bytes.
        dropped = std::min(fill, (excess + unit - 1) / unit * unit);
        m_read = (m_read + dropped) % m_size;
    }
    copyInLocked(data, length);
    return dropped;
}

std::size_t RingBuffer::copyOutLocked(std::uint8_t* out, std::size_t length) const
{
    // Copies without moving m_read; take() and skip() advance it.
    const std::size_t count = std::min(length, fillLocked());
    if (count == 0)
        return 0;
    const std::size_t first = std::min(count, m_size - m_read);
    std::memcpy(out, m_data.get() + m_read, first);
    std::memcpy(out + first, m_data.get(), count - first);
    return count;
}

std::size_t RingBuffer::take(std::uint8_t* out, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    const std::size_t count = copyOutLocked(out, length);
    m_read = (m_read + count) % m_size;
    return count;
}

std::size_t RingBuffer::peek(std::uint8_t* out, std::size_t length) const
{
    std::lock_guard lock(m_mutex);
    return copyOutLocked(out, length);
}

void RingBuffer::skip(std::size_t length)
{
    std::lock_guard lock(m_mutex);
    // Clamped to the fill, so skipping more than is held just empties the ring.
    m_read = (m_read + std::min(length, fillLocked())) % m_size;
}

void RingBuffer::reset()
{
    // Drops all content; the next write starts at 0.
    std::lock_guard lock(m_mutex);
    m_read = 0;
    m_write = 0;
}

} // namespace qvusb
