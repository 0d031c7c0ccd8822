#pragma once

#include "engine/PlayFileModel.h"

#include <chrono>
#include <cstdint>

class CQVBoard;

namespace zem::engine {

// Bits of register word 1, "Play Config", as the playback tab and the play engine set them.
namespace playConfig {
inline constexpr std::uint32_t kTransportStream = 1u << 0;  // DVB, raw data and test packets
inline constexpr std::uint32_t kSmpte = 1u << 1;
inline constexpr std::uint32_t kSerialOutput = 1u << 2;
inline constexpr std::uint32_t kParallelOutputs = 1u << 3;  // LVDS, TTL and compact flash together
inline constexpr std::uint32_t kPackets204 = 1u << 4;
inline constexpr std::uint32_t kPacketSize127 = 1u << 5;
inline constexpr std::uint32_t kRemux = (1u << 6) | (1u << 14);
inline constexpr std::uint32_t kAppend16 = 1u << 7;  // 188+16 output
inline constexpr std::uint32_t kRawData = 1u << 8;
inline constexpr std::uint32_t kActivation = 1u << 11;  // set when the tab is shown
inline constexpr std::uint32_t kClearedAtActivation = 1u << 12;
inline constexpr std::uint32_t kTestPackets = 1u << 13;
inline constexpr std::uint32_t kCounterPackets = 1u << 15;
inline constexpr std::uint32_t kPlayActive = 1u << 28;
inline constexpr std::uint32_t kFifoReset = 1u << 30;
inline constexpr std::uint32_t kOutputRunning = 1u << 31;
}  // namespace playConfig

// Word 0 bits the playback tab clears when it is shown.
namespace recordConfig {
inline constexpr std::uint32_t kBit14 = 1u << 14;
inline constexpr std::uint32_t kRecordActive = 1u << 28;
}  // namespace recordConfig

// Word 7 bits 27..30: what the device reports about its play output.
namespace playStatus {
inline constexpr std::uint32_t kErrorBits = 0xFu << 27;
inline constexpr std::uint32_t kSyncError = 1u << 27;
inline constexpr std::uint32_t kUnderflow = (1u << 28) | (1u << 30);
inline constexpr std::uint32_t kBitrateTooHigh = 1u << 29;
}  // namespace playStatus

// The play tab's status text for word 7 while the output runs (word 1 bit 31), first match:
// "Underflow", "File bitrate to high", "File packetsize error" (a transport stream whose decoder
// found a packet size other than 188 and 204; give 0 for other kinds), "Sync error", else
// "No errors detected". The network sender's states come after these and are its own.
const char* playErrorText(std::uint32_t statusWord, bool outputRunning, int decoderPacketSize);
bool isPlayError(std::uint32_t statusWord, bool outputRunning, int decoderPacketSize);

// The packet size choice of the tab: "1&88 byte", "188+1&6 byte", "&204 byte".
enum class OutputPackets { P188 = 0, P188Plus16 = 1, P204 = 2 };

// What a play writes into the play registers before it starts: the kind, the packet size on the
// output, the outputs and the two bitrates. The station sets these control by control; zemctl sets
// them at once, as the tab leaves them for a play of a transport stream file.
struct PlaySetup {
    StreamFileKind kind = StreamFileKind::Dvb;
    OutputPackets packets = OutputPackets::P188;
    bool serialOutput = true;
    bool parallelOutputs = false;
    std::uint32_t fileBitrate = 0;    // word 2, bit/s
    std::uint32_t outputBitrate = 0;  // bit/s of the 188- or 204-byte packets
};

// Word 3 for an output bitrate: with 188+16 output the device counts the 16 added bytes too.
std::uint32_t outputBitrateWord(std::uint32_t outputBitrate, OutputPackets packets);

// Writes setup into words 0..4 as the tab's activation, kind, packet size, output and bitrate
// handlers do; the output stays stopped (bit 31 clear). Returns whether the board took the write.
// For the thread that drives the board before a play starts.
bool applyPlaySetup(CQVBoard& board, const PlaySetup& setup);

// The FIFO reset strobe: word 1 bit 30 set and written, held, cleared and written. Empties the
// device's play FIFO. Any thread; the register record's lock is held only while writing.
void fifoResetStrobe(CQVBoard& board, std::chrono::milliseconds hold);

// The driver's side of the play path (GetFifoStatus): its ring ("Software") and the bulk transfers
// it keeps in flight to the device ("Lowlevel"). All zero when the driver cannot be asked, and on
// the demo board, which has neither. Any thread.
struct DriverPlayFifo {
    std::uint32_t ringSize = 0;
    std::uint32_t ringFill = 0;
    std::uint32_t transferCapacity = 0;
    std::uint32_t inFlight = 0;
};
DriverPlayFifo readDriverPlayFifo(CQVBoard& board);

// Starts or stops the device's output (word 1 bit 31): stopped, it takes nothing from its FIFO and
// sends null packets. Any thread.
void setOutputRunning(CQVBoard& board, bool running);

}  // namespace zem::engine
