/*
 * Turns a level in tenths of a dB into the attenuator word. It picks the upper part (step bit set)
 * or the lower part (index counted from 6 dB further down) by the level's distance below the base.
 */
#include "qvapi/OutputAttenuator.h"

#include <algorithm>

namespace qvapi {

namespace {

constexpr std::int32_t kUpperRange = 315; // 31.5 dB below the base
constexpr std::int32_t kStepBitSize = 60; // 6 dB
constexpr std::int32_t kIndexStep = 5;    // 0.5 dB
constexpr std::int32_t kIndexMaximum = 63;
constexpr unsigned kStepBit = 6;

} // namespace

std::uint32_t attenuatorWord(std::int32_t level, const LevelRange& range)
{
    const std::int32_t clamped = std::clamp(level, range.minimum, range.maximum);
    const bool upper = clamped >= range.base - kUpperRange;
    const std::int32_t index =
        upper ? (range.base - clamped) / kIndexStep : (range.base - clamped - kStepBitSize) / kIndexStep;
    return static_cast<std::uint32_t>(std::clamp(index, 0, kIndexMaximum)) | ((upper ? 1u : 0u) << kStepBit);
}

} // namespace qvapi
