#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace streamlens {

inline constexpr double kPcrClock = 27'000'000.0;  // PCR ticks per second
inline constexpr double kPcrTicksPerPtsTick = 300.0;  // 27 MHz ticks per 90 kHz tick

inline bool usableBitrate(double bitrate) { return std::isfinite(bitrate) && bitrate > 0; }

// x + 0.5 truncated toward zero, as the restamp arithmetic rounds. Nothing when the result does
// not fit 63 bits: a bitrate far too small for the distance, whose conversion would be undefined.
inline std::optional<std::int64_t> roundTicks(double x)
{
    const double rounded = x + 0.5;
    if (!(rounded > -9.0e18 && rounded < 9.0e18))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

}  // namespace streamlens
