#pragma once

// Register word 1 "Play Config" as the playback tab sets it, and the rules of the packet-size
// buttons. Pure functions over the word: the caller reads and writes the board's register record.

#include "engine/PlayFileModel.h"

#include <cstdint>

namespace zem::engine::playconfig {

inline constexpr std::uint32_t bit(unsigned n)
{
    return std::uint32_t{1} << n;
}

inline constexpr std::uint32_t kTransportStream = bit(0);
inline constexpr std::uint32_t kSmpte = bit(1);
inline constexpr std::uint32_t kSerialOutput = bit(2);
// "Parallel &LVDS", "Parallel &TTL" and "Comp. Flash", always together.
inline constexpr std::uint32_t kParallelOutputs = bit(3);
inline constexpr std::uint32_t kPackets204 = bit(4);
inline constexpr std::uint32_t kPacketSize127 = bit(5);
// Re-mux: the hardware pads with null packets up to the output bitrate; two bits, set together.
inline constexpr std::uint32_t kRemux = bit(6) | bit(14);
inline constexpr std::uint32_t kPadding16 = bit(7); // 188+16 output
inline constexpr std::uint32_t kRawData = bit(8);
inline constexpr std::uint32_t kTestPacketGenerator = bit(13);
inline constexpr std::uint32_t kCounterPackets = bit(15);
inline constexpr std::uint32_t kBlanking = bit(16);
inline constexpr std::uint32_t kIoProcessing = bit(17);
inline constexpr std::uint32_t kDetectTrs = bit(18);
// Copied from device information byte 121 whenever the parallel outputs are switched on.
inline constexpr std::uint32_t kParallelClockFromDevice = bit(26);
// Set and cleared when the "Play" tab is shown.
inline constexpr std::uint32_t kSetAtActivation = bit(11);
inline constexpr std::uint32_t kClearedAtActivation = bit(12);
inline constexpr std::uint32_t kPlayActive = bit(28);
// The device takes data from its FIFO; cleared, it sends null packets and keeps what it holds.
inline constexpr std::uint32_t kOutputRunning = bit(31);

// Word 0 "Record Config" bits the "Play" tab clears when it is shown (bit 28: record active).
inline constexpr std::uint32_t kRecordClearedAtPlayActivation = bit(14) | bit(28);

// Word 7 "Status/Error": a compact flash card is in its slot.
inline constexpr std::uint32_t kStatusCardInserted = bit(9);

// The packet-size buttons: "1&88 byte", "188+1&6 byte", "&204 byte".
enum class PacketSizeChoice { Size188 = 0, Size188Plus16 = 1, Size204 = 2 };

// The operator chose a packet size: the output packet size bits of the word.
std::uint32_t withPacketSizeChoice(std::uint32_t word, PacketSizeChoice choice);

// What a file's packet size allows: which buttons are enabled, which is chosen, and the word.
struct PacketSizeButtons {
    std::uint32_t word = 0;
    bool size188 = false;
    bool size188Plus16 = false;
    bool size204 = false;
    // Unchanged (the operator's choice stays) when no button is enabled.
    PacketSizeChoice choice = PacketSizeChoice::Size188;
    bool choiceSet = false;
};
// packetSize 0 (no file, or no sync found) and the time-stamped sizes enable no button.
PacketSizeButtons packetSizeButtonsFor(std::uint32_t word, int packetSize);

// The parallel outputs on (with the device's clock setting, device information byte 121) or off.
std::uint32_t withParallelOutputs(std::uint32_t word, bool on, bool clockFromDevice);

// What the board's words say when the "Play" tab is shown, and the words the tab leaves on it: the
// kind the board was left in (none set: DVB), re-mux, outputs and processing as they stand, the
// output stopped and the board marked as playing rather than recording.
struct Activation {
    StreamFileKind kind = StreamFileKind::Dvb;
    bool remux = false;
    bool parallelOutputs = false;
    bool padding16 = false; // 188+16 output
    bool blanking = false;
    bool ioProcessing = false;
    bool detectTrs = false;
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
};
Activation activationOf(std::uint32_t word0, std::uint32_t word1, bool parallelClockFromDevice);

// The kind bits of word 1 for a kind chosen on the tab. Raw data and the test packet generator
// have no hardware re-mux; SMPTE and DVB keep it as it is.
std::uint32_t withKind(std::uint32_t word, StreamFileKind kind);

}  // namespace zem::engine::playconfig
