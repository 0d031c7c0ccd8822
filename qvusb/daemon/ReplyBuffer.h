// One reply frame built in place: the driver writes its output straight behind the header, and
// the socket sends the frame from the same memory. The storage keeps its size between replies,
// so a connection that reads large blocks again and again allocates and clears it only once.
#pragma once

#include <qvusb/QvUsbSocketProtocol.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvusb {

class ReplyBuffer {
public:
    // Makes room for `capacity` output bytes and returns where they go (never null, also for
    // zero bytes). The bytes there are left over from earlier replies; only what finish() is told
    // was written is sent. May throw std::bad_alloc.
    std::uint8_t* prepare(std::size_t capacity)
    {
        if (m_storage.size() < kReplyHeaderSize + capacity)
            m_storage.resize(kReplyHeaderSize + capacity);
        m_length = 0;
        return m_storage.data() + kReplyHeaderSize;
    }

    // Completes the frame with the first `outputLength` prepared bytes, which the caller bounds
    // by the capacity it prepared.
    void finish(NtStatus status, std::size_t outputLength)
    {
        using namespace frame_detail;
        if (m_storage.size() < kReplyHeaderSize)
            m_storage.resize(kReplyHeaderSize);
        const std::size_t length = std::min(outputLength, m_storage.size() - kReplyHeaderSize);
        putLe32(&m_storage[0], kFrameReplyMagic);
        putLe32(&m_storage[4], status);
        putLe32(&m_storage[8], static_cast<std::uint32_t>(length));
        m_length = kReplyHeaderSize + length;
    }

    // A reply without output.
    void set(NtStatus status) { finish(status, 0); }

    const std::uint8_t* data() const { return m_storage.data(); }
    std::size_t size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    // Forgets the frame and keeps the memory.
    void clear() { m_length = 0; }
    void swap(ReplyBuffer& other) noexcept
    {
        m_storage.swap(other.m_storage);
        std::swap(m_length, other.m_length);
    }

private:
    std::vector<std::uint8_t> m_storage;
    std::size_t m_length = 0;
};

} // namespace qvusb
