#pragma once

#include "streamlens/Base/Export.h"

#include <cstddef>
#include <cstdint>

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection, no final
// inversion. A section is good when the CRC over all of it, CRC field included, is 0.
STREAMLENS_API std::uint32_t crc32Mpeg2(const std::uint8_t* data, std::size_t length);
