#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::engine {

// The block buffer of examination and play: ⌊1 MiB / s⌋ × s + 2s bytes, aligned on the sector
// size s. Blocks are read after the first s bytes; those stay free for the partial packet the
// decoder carries from one block into the next, and the last s bytes give room for a tail read
// that starts on a sector boundary.
class BlockBuffer {
public:
    explicit BlockBuffer(unsigned sectorSize);
    ~BlockBuffer();
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;

    static std::size_t sizeFor(unsigned sectorSize);

    bool isValid() const { return m_data != nullptr; }
    std::uint8_t* start() { return m_data; }
    // Where each block is read to: start() + reserve().
    std::uint8_t* blockArea() { return m_data + m_sectorSize; }
    long reserve() const { return static_cast<long>(m_sectorSize); }
    // Bytes one read may bring: buffer size − s.
    std::size_t blockCapacity() const { return m_size - m_sectorSize; }
    std::size_t size() const { return m_size; }
    unsigned sectorSize() const { return m_sectorSize; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    unsigned m_sectorSize = 0;
};

}  // namespace zem::engine
