/*
 * Builds the sector-aligned block buffer: an unusable sector size falls back to the default, and
 * the constructor allocates zeroed, aligned memory of sizeFor() bytes, or leaves size 0 and null
 * data when allocation fails.
 */
#include "engine/BlockBuffer.h"

#include "engine/SectorSize.h"

#include <cstdlib>
#include <cstring>

namespace zem::engine {

namespace {
constexpr std::size_t kMiB = 1'048'576;
}

std::size_t BlockBuffer::sizeFor(unsigned sectorSize)
{
    // With 4096-byte sectors: 1048576 / 4096 × 4096 = 1048576, plus 8192, gives 1056768 bytes.
    return kMiB / sectorSize * sectorSize + 2 * static_cast<std::size_t>(sectorSize);
}

BlockBuffer::BlockBuffer(unsigned sectorSize)
    : m_sectorSize(isUsableSectorSize(sectorSize) ? sectorSize : kDefaultSectorSize)
{
    m_size = sizeFor(m_sectorSize);
    void* memory = nullptr;
    if (posix_memalign(&memory, m_sectorSize, m_size) == 0) {
        m_data = static_cast<std::uint8_t*>(memory);
        // The reserve is handed to the decoder before the first tail lands there.
        std::memset(m_data, 0, m_size);
    } else {
        // m_data stays null, so isValid() reports the failure.
        m_size = 0;
    }
}

BlockBuffer::~BlockBuffer() { std::free(m_data); }

}  // namespace zem::engine
