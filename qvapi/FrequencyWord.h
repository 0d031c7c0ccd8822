#pragma once

// The fraction value / clock x M that the modulator cores take for their NCO offsets and symbol
// rates, worked out in 32-bit integer steps the way the cores' own tools do: one decimal digit of
// M / clock at a time. The result lies a few units below the exact fraction.

#include "qvapi/Export.h"

#include <cstdint>

namespace qvapi {

QVAPI_API std::uint32_t frequencyWord(std::int32_t value, std::uint32_t clock, std::uint32_t scale);

// Clocks and scales of the words the cores take.
inline constexpr std::uint32_t kTerrestrialCoreClock = 66000000;
inline constexpr std::uint32_t kSatelliteCoreClock = 100000000;
inline constexpr std::uint32_t kNcoScale = 1u << 27;
inline constexpr std::uint32_t kCableSymbolRateScale = 0xFFFFFFFFu;
inline constexpr std::uint32_t kSatelliteSymbolRateScale = 1u << 31;

} // namespace qvapi
