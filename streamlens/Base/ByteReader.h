#pragma once

#include <cstddef>
#include <cstdint>

namespace streamlens {

// Reads big-endian fields from a buffer that it never leaves. The first read past the end sets a
// sticky error and yields zeros from then on, so a parser reads all its fields and checks ok()
// once. The bytes are mutable because the restamp steps rewrite fields where they lie.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(std::uint8_t* data, std::size_t length) : m_begin(data), m_pos(data), m_end(data + length) {}

    bool ok() const { return !m_overrun; }
    std::size_t remaining() const { return static_cast<std::size_t>(m_end - m_pos); }
    std::size_t offset() const { return static_cast<std::size_t>(m_pos - m_begin); }
    std::uint8_t* cursor() const { return m_pos; }
    std::uint8_t* begin() const { return m_begin; }
    std::uint8_t* end() const { return m_end; }

    bool has(std::size_t n) const { return remaining() >= n; }

    std::uint8_t u8() { return has(1) ? *m_pos++ : fail<std::uint8_t>(); }
    std::uint16_t u16()
    {
        if (!has(2))
            return fail<std::uint16_t>();
        const auto v = static_cast<std::uint16_t>((m_pos[0] << 8) | m_pos[1]);
        m_pos += 2;
        return v;
    }
    std::uint32_t u24()
    {
        if (!has(3))
            return fail<std::uint32_t>();
        const auto v = (std::uint32_t{m_pos[0]} << 16) | (std::uint32_t{m_pos[1]} << 8) | m_pos[2];
        m_pos += 3;
        return v;
    }
    std::uint32_t u32()
    {
        if (!has(4))
            return fail<std::uint32_t>();
        const auto v = (std::uint32_t{m_pos[0]} << 24) | (std::uint32_t{m_pos[1]} << 16) |
                       (std::uint32_t{m_pos[2]} << 8) | m_pos[3];
        m_pos += 4;
        return v;
    }

    // Hands out n bytes in place and moves past them; nullptr (and the error) when they are not there.
    std::uint8_t* take(std::size_t n)
    {
        if (!has(n)) {
            m_overrun = true;
            m_pos = m_end;
            return nullptr;
        }
        std::uint8_t* p = m_pos;
        m_pos += n;
        return p;
    }
    void skip(std::size_t n) { take(n); }

    // A reader over the next n bytes (cut to what remains, which sets the error); this one moves past them.
    ByteReader sub(std::size_t n)
    {
        const std::size_t avail = remaining();
        if (n > avail) {
            m_overrun = true;
            n = avail;
        }
        ByteReader r(m_pos, n);
        m_pos += n;
        return r;
    }

private:
    template <typename T>
    T fail()
    {
        m_overrun = true;
        m_pos = m_end;
        return T{};
    }

    std::uint8_t* m_begin = nullptr;
    std::uint8_t* m_pos = nullptr;
    std::uint8_t* m_end = nullptr;
    bool m_overrun = false;
};

}  // namespace streamlens
