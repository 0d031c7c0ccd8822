/*
 * Converts between the ISDB-T ISDBTMODULATION record and the start-up block of core codes.
 * Modulation, transmission mode, bandwidth and code rate pass through CodeTranslation tables. The
 * guard interval and inversion are copied directly. factory supplies the block used when nothing
 * valid is stored.
 */
#include "qvapi/IsdbtModulationCodec.h"

#include "qvapi/CodeTranslation.h"
#include "qvapi/DvbSourceRecords.h"

#include <cstring>

namespace qvapi {

namespace {

// DQPSK, QPSK, QAM 16, QAM 64.
const CodeTranslation& modulations()
{
    // Each pair reads as record code, then core code. The record's 1 becomes core 2, which factory
    // labels QAM 16. The bandwidth and transmission mode defaults match the same order.
    static const CodeTranslation table{{12, 0}, {0, 1}, {1, 2}, {3, 3}};
    return table;
}

// 2k, 4k, 8k.
const CodeTranslation& transmissionModes()
{
    static const CodeTranslation table{{0, 1}, {1, 2}, {2, 3}};
    return table;
}

// 8, 7, 6, 5 MHz.
const CodeTranslation& bandWidths()
{
    static const CodeTranslation table{{0, 3}, {1, 2}, {2, 1}, {3, 0}};
    return table;
}

} // namespace

std::size_t IsdbtModulationCodec::recordSize() const
{
    return sizeof(ISDBTMODULATION);
}

StartupBlock IsdbtModulationCodec::factory() const
{
    // The block has layout().length bytes, all zero. Bytes not set here, including kByte4 and
    // kInversion, stay 0.
    StartupBlock block(layout().length, 0);
    block[isdbt::kModulation] = 2;       // QAM 16
    block[isdbt::kCodeRate] = 0;         // 1/2
    block[isdbt::kTransmissionMode] = 1; // 2k
    block[isdbt::kGuardInterval] = 3;
    block[isdbt::kBandWidth] = 3;        // 8 MHz
    return block;
}

StartupBlock IsdbtModulationCodec::toBlock(const void* record) const
{
    ISDBTMODULATION r;
    // The record is copied into a local value, so an unaligned `record` is fine. The caller must
    // provide at least sizeof(ISDBTMODULATION) bytes.
    std::memcpy(&r, record, sizeof(r));
    StartupBlock block(layout().length, 0);
    block[isdbt::kModulation] = modulations().toCore(r.modulation);
    block[isdbt::kCodeRate] = ofdmCodeRates().toCore(r.codeRate);
    block[isdbt::kTransmissionMode] = transmissionModes().toCore(r.transmissionMode);
    // No table applies here. The value is narrowed to one byte as it stands.
    block[isdbt::kGuardInterval] = static_cast<std::uint8_t>(r.guardInterval);
    // Any non-zero inversion value is stored as 1.
    block[isdbt::kInversion] = r.spectralInversion != 0 ? 1 : 0;
    block[isdbt::kBandWidth] = bandWidths().toCore(r.bandWidth);
    return block;
}

void IsdbtModulationCodec::toRecord(const StartupBlock& block, void* record) const
{
    ISDBTMODULATION r;
    // Starts from the caller's record, so fields the tables cannot translate keep their old
    // values. The block's kByte4 has no record field and is dropped.
    std::memcpy(&r, record, sizeof(r));
    modulations().toRecord(block[isdbt::kModulation], r.modulation);
    ofdmCodeRates().toRecord(block[isdbt::kCodeRate], r.codeRate);
    transmissionModes().toRecord(block[isdbt::kTransmissionMode], r.transmissionMode);
    r.guardInterval = block[isdbt::kGuardInterval];
    r.spectralInversion = block[isdbt::kInversion];
    r.interleaveDepth = 0;
    bandWidths().toRecord(block[isdbt::kBandWidth], r.bandWidth);
    // The whole local copy is written back, including fields left unchanged.
    std::memcpy(record, &r, sizeof(r));
}

} // namespace qvapi
