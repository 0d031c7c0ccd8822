#pragma once

// Register word 0 "Record Config" as the record tab sets it, and the input's state in word 7
// "Status & Error". Pure definitions over the words: the caller reads and writes the board's
// register record.

#include "engine/PlayConfigWord.h"

#include <cstdint>

namespace zem::engine {

namespace recordconfig {

using playconfig::bit;

// Bits 0..2: what the input carries.
inline constexpr std::uint32_t kKindMask = 0x7;
inline constexpr std::uint32_t kKindDvb = 1;
inline constexpr std::uint32_t kKindSmpte = 2;
inline constexpr std::uint32_t kKindRaw = 5;
inline constexpr std::uint32_t kLoopThroughAsi = bit(4);
inline constexpr std::uint32_t kLoopReclocking = bit(5);
inline constexpr std::uint32_t kIoProcessing = bit(6);
inline constexpr std::uint32_t kFlywheel = bit(7);
// Each packet is followed by its 4-byte arrival time: 192- and 208-byte packets.
inline constexpr std::uint32_t kTimeStamping = bit(8);
// Only the PIDs of the device's PID table pass; with kPidExclusive, all but those.
inline constexpr std::uint32_t kPidFilter = bit(9);
inline constexpr std::uint32_t kPidExclusive = bit(10);
// The input: serial has both set, parallel LVDS (or the card slot) only bit 27, parallel TTL none.
inline constexpr std::uint32_t kInputBit13 = bit(13);
inline constexpr std::uint32_t kInputBit27 = bit(27);
inline constexpr std::uint32_t kSetAtActivation = bit(14);
inline constexpr std::uint32_t kClearedAtActivation = bit(16);
inline constexpr unsigned kRecordSelectShift = 17; // two bits: input, PID filtered, modulator
inline constexpr std::uint32_t kRecordSelectMask = 3u << kRecordSelectShift;
inline constexpr std::uint32_t kRecordActive = bit(28);
inline constexpr std::uint32_t kFifoReset = bit(30);
inline constexpr std::uint32_t kCaptureRunning = bit(31);

} // namespace recordconfig

namespace recordstatus {

using playconfig::bit;

inline constexpr std::uint32_t kPacketSizeMask = 0x3; // 0 "188", 1 "204", 2 "127", 3 "~~~"
inline constexpr std::uint32_t kSync = bit(2);
inline constexpr std::uint32_t kCarrier = bit(3);
inline constexpr std::uint32_t kLock = bit(4);
inline constexpr std::uint32_t kCardPresent = bit(9);
inline constexpr std::uint32_t kOverflow = bit(23);
inline constexpr std::uint32_t kBitrateTooHigh = bit(29);

// The input's lamps: lock needs the carrier, sync needs lock.
struct InputLamps {
    bool carrier = false;
    bool lock = false;
    bool sync = false;
};
inline constexpr InputLamps inputLamps(std::uint32_t statusWord)
{
    InputLamps lamps;
    lamps.carrier = (statusWord & kCarrier) != 0;
    lamps.lock = lamps.carrier && (statusWord & kLock) != 0;
    lamps.sync = lamps.lock && (statusWord & kSync) != 0;
    return lamps;
}

// Bytes of the packets at the input as word 7 bits 0..1 give them: 188, 204, 127, or 0 ("~~~").
inline constexpr int inputPacketSize(std::uint32_t statusWord)
{
    constexpr int kSizes[] = {188, 204, 127, 0};
    return kSizes[statusWord & kPacketSizeMask];
}

} // namespace recordstatus

} // namespace zem::engine
