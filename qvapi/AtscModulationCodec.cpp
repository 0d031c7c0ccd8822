#include "qvapi/AtscModulationCodec.h"

#include "qvapi/DvbSourceRecords.h"

#include <cstring>

namespace qvapi {

std::size_t AtscModulationCodec::RecordSize() const
{
    return sizeof(_ATSCMODULATION);
}

StartupBlock AtscModulationCodec::Factory() const
{
    return StartupBlock(Layout().length, 0);
}

StartupBlock AtscModulationCodec::ToBlock(const void* record) const
{
    _ATSCMODULATION r;
    std::memcpy(&r, record, sizeof(r));
    StartupBlock block(Layout().length, 0);
    block[atsc::kInversion] = r.spectralInversion != 0 ? 1 : 0;
    block[atsc::kByte4] = r.byte4;
    block[atsc::kByte5] = r.byte5;
    return block;
}

void AtscModulationCodec::ToRecord(const StartupBlock& block, void* record) const
{
    _ATSCMODULATION r;
    std::memcpy(&r, record, sizeof(r));
    r.spectralInversion = block[atsc::kInversion];
    r.byte4 = block[atsc::kByte4];
    r.byte5 = block[atsc::kByte5];
    std::memcpy(record, &r, sizeof(r));
}

} // namespace qvapi
