#pragma once

// DVB-C and J.83 modulation settings: the record of commands 20, 39 and 40 and its block at 71.
// The standard is stored for the page; the core is not told.

#include "qvapi/ModulationCodec.h"

namespace qvapi {

namespace cable {
inline constexpr std::size_t kAnnexB = 2;
inline constexpr std::size_t kSymbolRate = 3;
inline constexpr std::size_t kInversion = 7;
inline constexpr std::size_t kQam = 8;
inline constexpr std::size_t kRollOff = 9;
inline constexpr std::size_t kInterleaver = 10;
inline constexpr std::size_t kStandard = 11;
} // namespace cable

class CableModulationCodec final : public ModulationCodec {
public:
    StartupBlockLayout layout() const override { return {71, 20, 63592}; }
    std::size_t recordSize() const override;
    StartupBlock factory() const override;
    StartupBlock toBlock(const void* record) const override;
    void toRecord(const StartupBlock& block, void* record) const override;
};

} // namespace qvapi
