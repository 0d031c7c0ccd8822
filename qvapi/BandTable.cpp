/*
 * Builds four constant IF band tables at compile time and looks an IF frequency up in the one
 * chosen by band kind and front-end variant. makeTable derives every entry from the kind and the
 * variant alone, so the tables differ only in their frequencies, tuning start and stage codes.
 */
#include "qvapi/BandTable.h"

#include <array>

namespace qvapi {

namespace {

using Table = std::array<BandEntry, 4>;

// Entries 0..3 cover +base, +base/2, -base, -base/2 around their centre +/- 1 MHz.
constexpr Table makeTable(BandKind kind, bool variantTwo)
{
    const bool satellite = kind == BandKind::Satellite;
    const std::int32_t bases[4] = {satellite ? 100000000 : 66000000, satellite ? 50000000 : 33000000,
                                   satellite ? -100000000 : -66000000, satellite ? -50000000 : -33000000};
    const std::int32_t centres[4] = {satellite ? 100000000 : 70000000, satellite ? 50000000 : 36000000,
                                     satellite ? -100000000 : -70000000, satellite ? -50000000 : -36000000};
    const std::uint16_t tuningStart = satellite ? (variantTwo ? 0x25 : 0x27) : (variantTwo ? 0x3E : 0x08);
    const std::uint32_t stageC = variantTwo ? 7 : 3;
    const std::uint32_t stageD = variantTwo ? 31 : 15;
    const std::uint32_t stageE = variantTwo ? 0 : 3;
    Table table{};
    for (int i = 0; i < 4; ++i) {
        // Odd entries are the half-base bands (base/2): they take stageA 1, bandFlag 1 and the
        // half-band stageB, while even entries take the full-base values.
        const bool half = (i % 2) == 1;
        BandEntry& entry = table[i];
        entry.stageA = half ? 1 : 2;
        entry.filter = 3;
        if (satellite)
            entry.stageB = half ? 2 : 1;
        else
            entry.stageB = half ? (variantTwo ? 3 : 2) : (variantTwo ? 2 : 1);
        entry.tuningStart = tuningStart;
        entry.bandCode = i < 2 ? 2 : 14;
        // Each band spans 2 MHz around its centre: terrestrial entry 0 covers 69000000..71000000
        // with base 66000000, and entry 2 covers -71000000..-69000000 with base -66000000.
        entry.lowest = centres[i] - 1000000;
        entry.centre = centres[i];
        entry.highest = centres[i] + 1000000;
        entry.base = bases[i];
        entry.bandFlag = half ? 1 : 0;
        entry.stageC = stageC;
        entry.stageD = stageD;
        entry.stageE = stageE;
    }
    return table;
}

constexpr Table kTerrestrial = makeTable(BandKind::Terrestrial, false);
constexpr Table kTerrestrialVariantTwo = makeTable(BandKind::Terrestrial, true);
constexpr Table kSatellite = makeTable(BandKind::Satellite, false);
constexpr Table kSatelliteVariantTwo = makeTable(BandKind::Satellite, true);

} // namespace

std::optional<BandEntry> findBand(BandKind kind, std::uint8_t variant, std::int64_t frequency)
{
    // Any variant other than kFrontEndVariantTwo uses the first table of each kind. The bands of a
    // table do not overlap, so at most one entry matches, and a frequency between bands, such as 0
    // Hz, finds none.
    const bool two = variant == kFrontEndVariantTwo;
    const Table& table = kind == BandKind::Satellite ? (two ? kSatelliteVariantTwo : kSatellite)
                                                     : (two ? kTerrestrialVariantTwo : kTerrestrial);
    for (const BandEntry& entry : table)
        if (entry.lowest <= frequency && frequency <= entry.highest)
            return entry;
    return std::nullopt;
}

} // namespace qvapi
