#pragma once

// The IF band tables of the RF front end: where an IF frequency is produced, which filter and
// stage codes the IF stage takes for it, and the base frequency the core's NCO works from. The
// front-end variant (register 0x21F) chooses between two tables of each kind.

#include <cstdint>
#include <optional>

namespace qvapi {

struct BandEntry {
    std::uint32_t stageA;
    std::uint32_t filter;
    std::uint32_t stageB;
    std::uint16_t tuningStart;
    std::uint8_t bandCode;
    std::int32_t lowest;
    std::int32_t centre;
    std::int32_t highest;
    std::int32_t base;
    std::uint8_t bandFlag;
    std::uint32_t stageC;
    std::uint32_t stageD;
    std::uint32_t stageE;
};

enum class BandKind { Terrestrial, Satellite };

// Variant 2 of the front end has its own tables and no IF stage tuning.
inline constexpr std::uint8_t kFrontEndVariantTwo = 2;

// The first entry with lowest <= frequency <= highest; none when no entry covers it.
std::optional<BandEntry> findBand(BandKind kind, std::uint8_t variant, std::int64_t frequency);

} // namespace qvapi
