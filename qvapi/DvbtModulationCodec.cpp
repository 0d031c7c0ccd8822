/*
 * Converts the DVB-T/H modulation record to its startup block and back. Modulation, transmission
 * mode, band width and both code rates pass through translation tables between the record's codes
 * and the core's. Cell id, flags and the remaining bytes copy straight across, with spectral
 * inversion reduced to 0 or 1. Both directions use the offsets from the dvbt namespace.
 */
#include "qvapi/DvbtModulationCodec.h"

#include "qvapi/CodeTranslation.h"
#include "qvapi/DvbSourceRecords.h"

#include <cstring>

namespace qvapi {

namespace {

// QPSK, QAM 16, QAM 64.
const CodeTranslation& modulations()
{
    // Pairs are record code, then core code. Record 3 becomes core 2, which factory uses for QAM
    // 64.
    static const CodeTranslation table{{0, 0}, {1, 1}, {3, 2}};
    return table;
}

// 2k, 4k, 8k: the core counts 2k, 8k, 4k.
const CodeTranslation& transmissionModes()
{
    // Record 2 (8k) maps to core 1, and record 1 (4k) maps to core 2.
    static const CodeTranslation table{{0, 0}, {2, 1}, {1, 2}};
    return table;
}

// 8 MHz and 7 MHz swap places; the other bands (the T2 page's too) keep their codes both ways.
const CodeTranslation& bandWidths()
{
    static const CodeTranslation table{{0, 1}, {1, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
    return table;
}

std::uint8_t flag(std::uint32_t value)
{
    // Any nonzero value becomes 1, so a record inversion of 5 is stored as 1 and comes back into
    // the record as 1.
    return value != 0 ? 1 : 0;
}

} // namespace

std::size_t DvbtModulationCodec::recordSize() const
{
    return sizeof(DVBTMODULATION);
}

StartupBlock DvbtModulationCodec::factory() const
{
    // Every byte not set below stays zero, so the cell id and all flags start at 0.
    StartupBlock block(layout().length, 0);
    block[dvbt::kModulation] = 2;       // QAM 64
    block[dvbt::kTransmissionMode] = 1; // 8k
    block[dvbt::kBandWidth] = 1;        // 8 MHz
    block[dvbt::kCodeRate] = 4;         // 7/8
    block[dvbt::kCodeRateLowPriority] = 4;
    return block;
}

StartupBlock DvbtModulationCodec::toBlock(const void* record) const
{
    DVBTMODULATION r;
    // The record is copied out with memcpy, so the pointer needs no particular alignment.
    std::memcpy(&r, record, sizeof(r));
    StartupBlock block(layout().length, 0);
    putBlockU16(block, dvbt::kCellId, r.cellId);
    block[dvbt::kByte32] = r.byte32;
    block[dvbt::kInDepth] = r.inDepthInterleaving;
    block[dvbt::kTimeSlicing] = r.timeSlicing;
    block[dvbt::kMpeFec] = r.mpeFec;
    block[dvbt::kByte39] = r.byte39;
    block[dvbt::kByte40] = r.byte40;
    block[dvbt::kInversion] = flag(r.spectralInversion);
    block[dvbt::kModulation] = modulations().toCore(r.modulation);
    block[dvbt::kTransmissionMode] = transmissionModes().toCore(r.transmissionMode);
    // Guard interval and hierarchy use the same codes on both sides and are only narrowed to a
    // byte.
    block[dvbt::kGuardInterval] = static_cast<std::uint8_t>(r.guardInterval);
    block[dvbt::kBandWidth] = bandWidths().toCore(r.bandWidth);
    block[dvbt::kHierarchy] = static_cast<std::uint8_t>(r.hierarchy);
    block[dvbt::kCodeRate] = ofdmCodeRates().toCore(r.codeRate);
    block[dvbt::kCodeRateLowPriority] = ofdmCodeRates().toCore(r.codeRateLowPriority);
    return block;
}

void DvbtModulationCodec::toRecord(const StartupBlock& block, void* record) const
{
    DVBTMODULATION r;
    // The caller's record is read first and written back whole at the end, so it keeps any bytes
    // the block does not carry.
    std::memcpy(&r, record, sizeof(r));
    r.cellId = blockU16(block, dvbt::kCellId);
    r.byte32 = block[dvbt::kByte32];
    r.inDepthInterleaving = block[dvbt::kInDepth];
    r.timeSlicing = block[dvbt::kTimeSlicing];
    r.mpeFec = block[dvbt::kMpeFec];
    r.byte39 = block[dvbt::kByte39];
    r.byte40 = block[dvbt::kByte40];
    r.spectralInversion = block[dvbt::kInversion];
    modulations().toRecord(block[dvbt::kModulation], r.modulation);
    transmissionModes().toRecord(block[dvbt::kTransmissionMode], r.transmissionMode);
    r.guardInterval = block[dvbt::kGuardInterval];
    bandWidths().toRecord(block[dvbt::kBandWidth], r.bandWidth);
    r.hierarchy = block[dvbt::kHierarchy];
    ofdmCodeRates().toRecord(block[dvbt::kCodeRate], r.codeRate);
    ofdmCodeRates().toRecord(block[dvbt::kCodeRateLowPriority], r.codeRateLowPriority);
    std::memcpy(record, &r, sizeof(r));
}

} // namespace qvapi
