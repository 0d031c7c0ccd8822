#pragma once

// Fletcher-16 with sums modulo 255, as the board's EEPROM keeps it over its private area: two
// check bytes appended to a block make both running sums over the whole block zero.

#include "qvapi/Export.h"

#include <array>
#include <cstdint>
#include <span>

namespace qvapi {

struct Fletcher16Sums {
    std::uint8_t s1 = 0;
    std::uint8_t s2 = 0;

    bool zero() const { return s1 == 0 && s2 == 0; }
    // The usual 16-bit form: s2 in the high byte.
    std::uint16_t value() const { return static_cast<std::uint16_t>((s2 << 8) | s1); }
};

QVAPI_API Fletcher16Sums fletcher16(std::span<const std::uint8_t> data);

// The two bytes that, appended to `data`, bring both sums to zero.
QVAPI_API std::array<std::uint8_t, 2> fletcher16CheckBytes(std::span<const std::uint8_t> data);

// True when `block` (data followed by its two check bytes) sums to zero.
QVAPI_API bool fletcher16Valid(std::span<const std::uint8_t> block);

} // namespace qvapi
