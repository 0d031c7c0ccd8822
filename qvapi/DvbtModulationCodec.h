/*
 * Names the byte offsets of the DVB-T/H settings inside their startup block and declares the codec
 * that converts them to and from the record.
 */
#pragma once

// DVB-T/H modulation settings: the record of commands 20, 39 and 40 and its block at 45.

#include "qvapi/ModulationCodec.h"

namespace qvapi {

namespace dvbt {
// Offsets in the block.
inline constexpr std::size_t kCellId = 2;
// The cell id is a 16-bit value at offsets 2 and 3, so the single-byte fields start at 4. toBlock
// and factory leave offsets 0, 1 and 18 to 25 at zero.
inline constexpr std::size_t kByte32 = 4;
inline constexpr std::size_t kInDepth = 5;
inline constexpr std::size_t kTimeSlicing = 6;
inline constexpr std::size_t kMpeFec = 7;
inline constexpr std::size_t kByte39 = 8;
inline constexpr std::size_t kByte40 = 9;
inline constexpr std::size_t kInversion = 10;
inline constexpr std::size_t kModulation = 11;
inline constexpr std::size_t kTransmissionMode = 12;
inline constexpr std::size_t kGuardInterval = 13;
inline constexpr std::size_t kBandWidth = 14;
inline constexpr std::size_t kHierarchy = 15;
inline constexpr std::size_t kCodeRate = 16;
inline constexpr std::size_t kCodeRateLowPriority = 17;
} // namespace dvbt

class DvbtModulationCodec final : public ModulationCodec {
public:
    // The 26 is the block length that factory and toBlock size their blocks by.
    StartupBlockLayout layout() const override { return {45, 26, 62592}; }
    std::size_t recordSize() const override;
    StartupBlock factory() const override;
    StartupBlock toBlock(const void* record) const override;
    void toRecord(const StartupBlock& block, void* record) const override;
};

} // namespace qvapi
