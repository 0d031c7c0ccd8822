/*
 * Converts between the SATMODULATION record and its startup block. Modulation, code rate and
 * roll-off pass through translation tables whose core indices follow the rows and columns of
 * SatCore's code tables, and the flags become 0 or 1. Bytes 0..1 stay zero here, because
 * StartupStore stamps the validity word there.
 */
#include "qvapi/SatModulationCodec.h"

#include "qvapi/CodeTranslation.h"
#include "qvapi/DvbSourceRecords.h"

#include <cstring>

namespace qvapi {

namespace {

// QPSK, 8PSK, 16APSK, 32APSK, 16QAM.
const CodeTranslation& modulations()
{
    // The second number of each pair is the core index in the listed order, which selects the row
    // of SatCore's tables.
    static const CodeTranslation table{{0, 0}, {9, 1}, {10, 2}, {11, 3}, {1, 4}};
    return table;
}

// 1/4, 1/3, 2/5, 1/2, 3/5, 2/3, 3/4, 4/5, 5/6, 7/8, 8/9, 9/10.
const CodeTranslation& codeRates()
{
    // Core indices 0..11 follow the listed order and are the columns of SatCore's tables, so 3/4
    // is core 6.
    static const CodeTranslation table{{10, 0}, {11, 1}, {12, 2}, {1, 3}, {13, 4}, {2, 5},
                                       {3, 6},  {4, 7},  {5, 8},  {7, 9}, {8, 10}, {14, 11}};
    return table;
}

// 35%, 25%, 20%.
const CodeTranslation& rollOffs()
{
    static const CodeTranslation table{{6, 0}, {5, 1}, {4, 2}};
    return table;
}

std::uint8_t flag(std::uint32_t value)
{
    return value != 0 ? 1 : 0;
}

} // namespace

std::size_t SatModulationCodec::recordSize() const
{
    return sizeof(SATMODULATION);
}

StartupBlock SatModulationCodec::factory() const
{
    // Zero-filled to the layout's 35 bytes, so every field not set below is 0, such as inversion,
    // pilots and the short-frame flag.
    StartupBlock block(layout().length, 0);
    putBlockU32(block, sat::kSymbolRate, 22500000);
    putBlockU32(block, sat::kScramblingCode, 131072);
    block[sat::kModulation] = 0; // QPSK
    block[sat::kCodeRate] = 3;   // 1/2
    block[sat::kRollOff] = 0;    // 35%
    block[sat::kByte13] = 3;
    block[sat::kStandard] = sat::kDvbS;
    block[sat::kByte17] = 1;
    block[sat::kScrambling] = 1;
    block[sat::kCcm] = 1;
    block[sat::kByte26] = 1;
    return block;
}

StartupBlock SatModulationCodec::toBlock(const void* record) const
{
    SATMODULATION r;
    // Copied into a local so the caller's buffer needs no particular alignment; it must hold at
    // least sizeof(SATMODULATION) bytes.
    std::memcpy(&r, record, sizeof(r));
    StartupBlock block(layout().length, 0);
    putBlockU32(block, sat::kSymbolRate, r.symbolRate);
    putBlockU32(block, sat::kScramblingCode, r.plScramblingCode);
    block[sat::kModulation] = modulations().toCore(r.modulation);
    block[sat::kCodeRate] = codeRates().toCore(r.codeRate);
    block[sat::kRollOff] = rollOffs().toCore(r.rollOff);
    // Bytes 13, 14, 17 and 26 get fixed values whatever the record holds.
    block[sat::kByte13] = 3;
    block[sat::kByte14] = 0;
    block[sat::kStandard] = static_cast<std::uint8_t>(r.standard);
    block[sat::kInversion] = flag(r.spectralInversion);
    block[sat::kByte17] = 1;
    block[sat::kNullPacketDeletion] = flag(r.nullPacketDeletion);
    block[sat::kIssyIndicator] = flag(r.issyIndicator);
    block[sat::kIssyLong] = flag(r.issyLong);
    block[sat::kDummyFrames] = flag(r.dummyFrames);
    block[sat::kShortFrame] = flag(r.shortFrame);
    block[sat::kPilots] = flag(r.pilots);
    block[sat::kScrambling] = flag(r.plScrambling);
    block[sat::kCcm] = flag(r.ccm);
    block[sat::kByte26] = 1;
    return block;
}

void SatModulationCodec::toRecord(const StartupBlock& block, void* record) const
{
    SATMODULATION r;
    // Starts from the caller's record so fields the block does not carry keep their values; flags
    // come back as stored, not reduced to 0 or 1.
    std::memcpy(&r, record, sizeof(r));
    r.symbolRate = blockU32(block, sat::kSymbolRate);
    r.plScramblingCode = blockU32(block, sat::kScramblingCode);
    modulations().toRecord(block[sat::kModulation], r.modulation);
    codeRates().toRecord(block[sat::kCodeRate], r.codeRate);
    rollOffs().toRecord(block[sat::kRollOff], r.rollOff);
    r.field16 = block[sat::kByte13];
    r.field28 = block[sat::kByte14];
    r.standard = block[sat::kStandard];
    r.spectralInversion = block[sat::kInversion];
    r.nullPacketDeletion = block[sat::kNullPacketDeletion];
    r.issyIndicator = block[sat::kIssyIndicator];
    r.issyLong = block[sat::kIssyLong];
    r.dummyFrames = block[sat::kDummyFrames];
    r.shortFrame = block[sat::kShortFrame];
    r.pilots = block[sat::kPilots];
    r.plScrambling = block[sat::kScrambling];
    r.ccm = block[sat::kCcm];
    std::memcpy(record, &r, sizeof(r));
}

} // namespace qvapi
