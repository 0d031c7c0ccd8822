/*
 * Names the byte offsets of the satellite modulation block and its standard and code counts, and
 * declares the codec that moves the record in and out of that block. Offsets 0..1 belong to the
 * validity word, the two 32-bit fields fill bytes 2..9, and single bytes 10..26 follow.
 */
#pragma once

// DVB-S, DSNG and DVB-S2 modulation settings: the record of commands 20, 39 and 40 and its
// block at 45.

#include "qvapi/ModulationCodec.h"

namespace qvapi {

namespace sat {
inline constexpr std::size_t kSymbolRate = 2;
inline constexpr std::size_t kScramblingCode = 6;
inline constexpr std::size_t kModulation = 10;
inline constexpr std::size_t kCodeRate = 11;
inline constexpr std::size_t kRollOff = 12;
inline constexpr std::size_t kByte13 = 13;
inline constexpr std::size_t kByte14 = 14;
inline constexpr std::size_t kStandard = 15;
inline constexpr std::size_t kInversion = 16;
inline constexpr std::size_t kByte17 = 17;
inline constexpr std::size_t kNullPacketDeletion = 18;
inline constexpr std::size_t kIssyIndicator = 19;
inline constexpr std::size_t kIssyLong = 20;
inline constexpr std::size_t kDummyFrames = 21;
inline constexpr std::size_t kShortFrame = 22;
inline constexpr std::size_t kPilots = 23;
inline constexpr std::size_t kScrambling = 24;
inline constexpr std::size_t kCcm = 25;
inline constexpr std::size_t kByte26 = 26;

inline constexpr std::uint8_t kDvbS = 0;
inline constexpr std::uint8_t kDsng = 1;
inline constexpr std::uint8_t kDvbS2 = 2;
// Core codes.
inline constexpr std::uint8_t kModulationCount = 5; // QPSK, 8PSK, 16APSK, 32APSK, 16QAM
// Column count of SatCore's code tables; kModulationCount is their row count.
inline constexpr std::uint8_t kCodeRateCount = 12;  // 1/4 .. 9/10
} // namespace sat

class SatModulationCodec final : public ModulationCodec {
public:
    // Address 45, length 35 bytes and validity word 59592, in StartupBlockLayout's field order;
    // bytes 27..34 stay 0.
    StartupBlockLayout layout() const override { return {45, 35, 59592}; }
    std::size_t recordSize() const override;
    StartupBlock factory() const override;
    StartupBlock toBlock(const void* record) const override;
    void toRecord(const StartupBlock& block, void* record) const override;
};

} // namespace qvapi
