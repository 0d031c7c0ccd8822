#pragma once

#include "engine/PlayConfigWord.h"
#include "engine/PlayFileModel.h"

#include <chrono>
#include <cstdint>

class CQVBoard;

namespace zem::engine {

// Word 1, "Play Config", beside the bits of PlayConfigWord.h: the FIFO reset strobe.
namespace playconfig {
inline constexpr std::uint32_t kFifoReset = bit(30);
}  // namespace playconfig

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
