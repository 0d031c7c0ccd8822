#pragma once

// ATSC-8VSB modulation settings: the record of commands 20, 39 and 40 and its block at 91.

#include "qvapi/ModulationCodec.h"

namespace qvapi {

namespace atsc {
inline constexpr std::size_t kInversion = 2;
inline constexpr std::size_t kByte4 = 3;
inline constexpr std::size_t kByte5 = 4;
} // namespace atsc

class AtscModulationCodec final : public ModulationCodec {
public:
    StartupBlockLayout layout() const override { return {91, 13, 57592}; }
    std::size_t recordSize() const override;
    StartupBlock factory() const override;
    StartupBlock toBlock(const void* record) const override;
    void toRecord(const StartupBlock& block, void* record) const override;
};

} // namespace qvapi
