#pragma once

// Coding of an output level into the front end's attenuator register: a 6-bit index of 0.5 dB
// steps below the source's base level, and the 6 dB step bit, which is set in the upper part of
// the range and clear below base - 31.5 dB, where the index counts from 6 dB further down.
// Levels are clamped into the source's range first, so that no level wraps the index into more
// output than was asked for.

#include <cstdint>

namespace qvapi {

struct LevelRange {
    std::int32_t base;    // tenths of a dB
    std::int32_t minimum; // tenths of a dB
    std::int32_t maximum;
};

// The value of register 0x500 for `level` (tenths of a dB): index in bits 0..5, step bit 6.
std::uint32_t attenuatorWord(std::int32_t level, const LevelRange& range);

} // namespace qvapi
