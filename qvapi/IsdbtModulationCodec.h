#pragma once

// ISDB-T modulation settings: the record of commands 20, 39 and 40 and its block at 104. The
// interleave depth is not stored.

#include "qvapi/ModulationCodec.h"

namespace qvapi {

namespace isdbt {
inline constexpr std::size_t kModulation = 2;
inline constexpr std::size_t kCodeRate = 3;
inline constexpr std::size_t kByte4 = 4;
inline constexpr std::size_t kTransmissionMode = 5;
inline constexpr std::size_t kGuardInterval = 6;
inline constexpr std::size_t kInversion = 7;
inline constexpr std::size_t kBandWidth = 8;
} // namespace isdbt

class IsdbtModulationCodec final : public ModulationCodec {
public:
    StartupBlockLayout layout() const override { return {104, 16, 56592}; }
    std::size_t recordSize() const override;
    StartupBlock factory() const override;
    StartupBlock toBlock(const void* record) const override;
    void toRecord(const StartupBlock& block, void* record) const override;
};

} // namespace qvapi
