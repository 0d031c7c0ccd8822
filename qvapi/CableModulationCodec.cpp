/*
 * Converts between the cable modulation record and its startup block. Constellation and
 * interleaver codes are mapped through CodeTranslation tables, and the annex B and inversion flags
 * are normalised to 0 or 1.
 */
#include "qvapi/CableModulationCodec.h"

#include "qvapi/CodeTranslation.h"
#include "qvapi/DvbSourceRecords.h"

#include <cstring>

namespace qvapi {

namespace {

// QAM 16 .. QAM 256.
const CodeTranslation& constellations()
{
    // Record code 3, for example, reaches the core as 2; a record code outside 1..5 passes through
    // unchanged.
    static const CodeTranslation table{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}};
    return table;
}

// The page's interleaver codes 0..12 and the J.83 annex B control words.
const CodeTranslation& interleavers()
{
    static const CodeTranslation table{{0, 0}, {1, 2},  {2, 4},  {3, 6},  {4, 8},  {5, 10}, {6, 12},
                                       {7, 14}, {8, 3}, {9, 5}, {10, 7}, {11, 9}, {12, 15}};
    return table;
}

} // namespace

std::size_t CableModulationCodec::recordSize() const
{
    return sizeof(CABLEMODULATION);
}

StartupBlock CableModulationCodec::factory() const
{
    StartupBlock block(layout().length, 0);
    putBlockU32(block, cable::kSymbolRate, 5000000);
    block[cable::kRollOff] = 2;
    // The factory interleaver is core code 15, which toRecord turns into record code 12.
    block[cable::kInterleaver] = 15;
    return block;
}

StartupBlock CableModulationCodec::toBlock(const void* record) const
{
    CABLEMODULATION r;
    // Copied out with memcpy so the caller's buffer needs no particular alignment for
    // CABLEMODULATION.
    std::memcpy(&r, record, sizeof(r));
    StartupBlock block(layout().length, 0);
    block[cable::kAnnexB] = r.annexB != 0 ? 1 : 0;
    putBlockU32(block, cable::kSymbolRate, r.symbolRate);
    block[cable::kInversion] = r.spectralInversion != 0 ? 1 : 0;
    block[cable::kQam] = constellations().toCore(r.modulation);
    block[cable::kRollOff] = static_cast<std::uint8_t>(r.rollOff);
    block[cable::kInterleaver] = interleavers().toCore(r.interleaver);
    block[cable::kStandard] = static_cast<std::uint8_t>(r.standard);
    return block;
}

void CableModulationCodec::toRecord(const StartupBlock& block, void* record) const
{
    CABLEMODULATION r;
    // Starting from the caller's record keeps the fields the block does not carry. It also keeps
    // modulation or interleaver when the core code has no record code.
    std::memcpy(&r, record, sizeof(r));
    r.annexB = block[cable::kAnnexB];
    r.symbolRate = blockU32(block, cable::kSymbolRate);
    r.spectralInversion = block[cable::kInversion];
    constellations().toRecord(block[cable::kQam], r.modulation);
    r.rollOff = block[cable::kRollOff];
    interleavers().toRecord(block[cable::kInterleaver], r.interleaver);
    r.standard = block[cable::kStandard];
    std::memcpy(record, &r, sizeof(r));
}

} // namespace qvapi
