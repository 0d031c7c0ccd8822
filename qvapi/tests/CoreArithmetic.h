#pragma once

// The modulator programming arithmetic worked out again for the tests, from the numbers the cores
// and the front end take: frequency words, LO and first-IF dividers, the IF band entries, the
// attenuator steps. Kept apart from the library's own code so that a test compares two workings.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace qvapi::test {

// Digit by digit, as the cores' tools do: d_k = rest / (clock / 10^k), each times value / 10^k.
inline std::uint32_t wordOf(std::int64_t value, std::uint64_t clock, std::uint64_t scale)
{
    std::uint64_t rest = scale;
    std::uint64_t sum = 0;
    for (std::uint64_t power = 1; clock / power != 0; power *= 10) {
        const std::uint64_t divisor = clock / power;
        const std::uint64_t digit = rest / divisor;
        rest %= divisor;
        sum += digit * static_cast<std::uint64_t>(value / static_cast<std::int64_t>(power));
    }
    return static_cast<std::uint32_t>(sum);
}

inline std::uint32_t ncoWord(std::int64_t offset, bool satellite)
{
    return wordOf(offset, satellite ? 100000000 : 66000000, 1u << 27);
}

struct Band {
    std::int64_t lowest, highest, base;
    std::uint32_t bandCode, flag;
    std::uint32_t stageA, filter, stageB, tuningStart, stageC, stageD, stageE;
};

// The band table entry for `frequency`, written out from the front end's data sheet.
inline std::optional<Band> bandFor(std::int64_t frequency, bool satellite, bool variantTwo)
{
    const std::int64_t m = 1000000;
    const std::uint32_t start = satellite ? (variantTwo ? 0x25 : 0x27) : (variantTwo ? 0x3E : 0x08);
    const std::uint32_t c = variantTwo ? 7 : 3, d = variantTwo ? 31 : 15, e = variantTwo ? 0 : 3;
    const std::uint32_t bFull = satellite ? 1 : (variantTwo ? 2 : 1);
    const std::uint32_t bHalf = satellite ? 2 : (variantTwo ? 3 : 2);
    const Band terrestrial[4] = {{69 * m, 71 * m, 66 * m, 2, 0, 2, 3, bFull, start, c, d, e},
                                 {35 * m, 37 * m, 33 * m, 2, 1, 1, 3, bHalf, start, c, d, e},
                                 {-71 * m, -69 * m, -66 * m, 14, 0, 2, 3, bFull, start, c, d, e},
                                 {-37 * m, -35 * m, -33 * m, 14, 1, 1, 3, bHalf, start, c, d, e}};
    const Band sat[4] = {{99 * m, 101 * m, 100 * m, 2, 0, 2, 3, bFull, start, c, d, e},
                         {49 * m, 51 * m, 50 * m, 2, 1, 1, 3, bHalf, start, c, d, e},
                         {-101 * m, -99 * m, -100 * m, 14, 0, 2, 3, bFull, start, c, d, e},
                         {-51 * m, -49 * m, -50 * m, 14, 1, 1, 3, bHalf, start, c, d, e}};
    for (const Band& band : satellite ? sat : terrestrial)
        if (band.lowest <= frequency && frequency <= band.highest)
            return band;
    return std::nullopt;
}

// Register 0x500 for a level in tenths of a dB: 0.5 dB steps below `base`, the 6 dB step bit set
// in the upper 31.5 dB; the level clamped into [minimum, maximum] first.
inline std::uint32_t attenuatorFor(int level, int base, int minimum, int maximum)
{
    level = std::clamp(level, minimum, maximum);
    const bool upper = !(level < base - 315);
    const int index = upper ? (base - level) / 5 : (base - level - 60) / 5;
    return static_cast<std::uint32_t>(std::clamp(index, 0, 63)) | (upper ? 0x40u : 0u);
}

// 0x701 and 0x700 for an LO at `lo` Hz.
inline std::uint32_t loReferenceFor(std::int64_t lo)
{
    const std::int64_t n = lo / 13000000;
    return ((n > 31 ? 1u : 0u) << 16) | (1u << 12) | 13u | 0x40000u;
}
inline std::uint32_t loDividerFor(std::int64_t lo)
{
    const std::int64_t n = lo / 13000000;
    const std::int64_t f = (lo % 13000000) / 1000000;
    return static_cast<std::uint32_t>((n & 0x1FF) << 12 | f);
}

} // namespace qvapi::test
