#pragma once

// What a board's RF front end was last set to, as its programming steps need to know it, and the
// front end's register map. One state per board: a second modulator board in the same process
// has its own.

#include <cstdint>

namespace qvapi {

struct FrontEndState {
    std::int32_t sawOffset = 0;       // Hz, added to the fixed first IF
    std::uint32_t terrestrialRf = 0;  // Hz; 0 in IF mode
    std::uint32_t satelliteRf = 0;    // Hz; 0 in IF mode
    std::int32_t if2 = 0;             // Hz, the last frequency set through the band table; 0 when none matched
    std::int32_t ncoOffset = 0;       // Hz, IF2 minus the band's base
    std::uint32_t loControlBase = 0;  // base bits of 0x701
    std::uint32_t loControlWord = 0;  // base bits of 0x702
    std::uint32_t ifConfiguration = 0;
    std::uint32_t enableFlags = 0;    // 0x302
};

namespace fe {
inline constexpr std::uint16_t kIfStageStatus = 0x200; // bit 1: IF stage tuning done
inline constexpr std::uint16_t kBandSelect = 0x201;
inline constexpr std::uint16_t kIfStage = 0x208;
inline constexpr std::uint16_t kIfStageCodes = 0x209;
inline constexpr std::uint16_t kIfStageD = 0x20A;
inline constexpr std::uint16_t kIGain = 0x20B;
inline constexpr std::uint16_t kIGainHigh = 0x20C;
inline constexpr std::uint16_t kIOffset = 0x20D;
inline constexpr std::uint16_t kIOffsetHigh = 0x20E;
inline constexpr std::uint16_t kQGain = 0x20F;
inline constexpr std::uint16_t kQGainHigh = 0x210;
inline constexpr std::uint16_t kQOffset = 0x211;
inline constexpr std::uint16_t kQOffsetHigh = 0x212;
inline constexpr std::uint16_t kReset = 0x21A;
inline constexpr std::uint16_t kVariant = 0x21F;
inline constexpr std::uint16_t kIfConfiguration = 0x300;
inline constexpr std::uint16_t kEnable = 0x302;
inline constexpr std::uint16_t kFirstIfDivider = 0x303;
inline constexpr std::uint16_t kFirstIfReference = 0x306;
inline constexpr std::uint16_t kFirstIfLock = 0x309;
inline constexpr std::uint16_t kAttenuator = 0x500;
inline constexpr std::uint16_t kLoDivider = 0x700;
inline constexpr std::uint16_t kLoReference = 0x701;
inline constexpr std::uint16_t kLoControl = 0x702;
inline constexpr std::uint16_t kLoSetup = 0x703;
inline constexpr std::uint16_t kLoLock = 0x704;
inline constexpr std::uint16_t kControl = 0x800; // bit 0 hold, bit 1 satellite high band, bit 2 band flag
inline constexpr std::uint16_t kCoreWord1 = 0x801;
inline constexpr std::uint16_t kCoreWord2 = 0x802;
} // namespace fe

} // namespace qvapi
