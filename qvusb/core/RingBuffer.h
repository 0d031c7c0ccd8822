// Byte ring between a control-code thread and the transfer completions. One byte always stays
// free so that equal indexes mean "empty"; every operation holds the ring's own mutex only for
// the index arithmetic and the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qvusb {

class RingBuffer {
public:
    explicit RingBuffer(std::size_t size);
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    std::size_t size() const { return m_size; }
    std::size_t fill() const;
    std::size_t freeSpace() const;

    // Appends only when the whole block fits; returns false and changes nothing otherwise.
    bool appendIfFits(const std::uint8_t* data, std::size_t length);

    // Appends unconditionally. When the block exceeds the free space, the oldest bytes are dropped
    // in whole multiples of dropUnit (never more than the ring holds) and their number returned.
    // A block of the ring's size or more is ignored (returns 0, nothing changes).
    std::size_t appendOverwriting(const std::uint8_t* data, std::size_t length, std::size_t dropUnit = 1);

    // Copies min(length, fill) bytes out and returns that count.
    std::size_t take(std::uint8_t* out, std::size_t length);
    // take() in two steps, for a consumer that may fail to pass the bytes on: peek copies them
    // out and leaves them in the ring; skip then drops min(length, fill) of them.
    std::size_t peek(std::uint8_t* out, std::size_t length) const;
    void skip(std::size_t length);

    void reset();

    std::size_t readIndex() const;
    std::size_t writeIndex() const;

private:
    std::size_t fillLocked() const;
    std::size_t copyOutLocked(std::uint8_t* out, std::size_t length) const;
    void copyInLocked(const std::uint8_t* data, std::size_t length);

    mutable std::mutex m_mutex;
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size;
    std::size_t m_read = 0;
    std::size_t m_write = 0;
};

} // namespace qvusb
