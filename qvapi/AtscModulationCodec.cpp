/*
 * Converts between the ATSC modulation record and its startup block, in which only three bytes
 * carry values.
 */
#include "qvapi/AtscModulationCodec.h"

#include "qvapi/DvbSourceRecords.h"

#include <cstring>

namespace qvapi {

std::size_t AtscModulationCodec::recordSize() const
{
    return sizeof(ATSCMODULATION);
}

StartupBlock AtscModulationCodec::factory() const
{
    return StartupBlock(layout().length, 0);
}

StartupBlock AtscModulationCodec::toBlock(const void* record) const
{
    ATSCMODULATION r;
    std::memcpy(&r, record, sizeof(r));
    StartupBlock block(layout().length, 0);
    // Any nonzero inversion becomes 1, so a round trip yields 0 or 1; the unnamed bytes stay 0.
    block[atsc::kInversion] = r.spectralInversion != 0 ? 1 : 0;
    block[atsc::kByte4] = r.byte4;
    block[atsc::kByte5] = r.byte5;
    return block;
}

void AtscModulationCodec::toRecord(const StartupBlock& block, void* record) const
{
    ATSCMODULATION r;
    // The record is read first, so its fields outside the block keep their values.
    std::memcpy(&r, record, sizeof(r));
    r.spectralInversion = block[atsc::kInversion];
    r.byte4 = block[atsc::kByte4];
    r.byte5 = block[atsc::kByte5];
    std::memcpy(record, &r, sizeof(r));
}

} // namespace qvapi
