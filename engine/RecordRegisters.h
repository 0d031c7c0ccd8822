#pragma once

#include "engine/PlayFileModel.h"
#include "engine/RecordConfigWord.h"

#include "qvapi/BoardTypes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class CQVBoard;

namespace zem::engine {

// The record tab's input choice: "&Serial", "Parallel &LVDS" (or "Comp. Flash"), "Parallel &TTL".
enum class RecordInput { Serial = 0, ParallelLvds = 1, ParallelTtl = 2 };

// What a capture needs in word 0 before it starts, as the tab's activation and option handlers
// leave it: the kind, the input, time stamping, the PID filter and the record select.
struct RecordSetup {
    StreamFileKind kind = StreamFileKind::Dvb;
    RecordInput input = RecordInput::Serial;
    bool timeStamping = false;
    bool pidFilter = false;
    bool exclusive = false;
    unsigned recordSelect = 0; // 0 input, 1 PID filtered, 2 modulator
};

// Word 0 with the kind bits of `kind` (DVB 1, SMPTE 2, raw 5) and the input bits of `input`.
std::uint32_t withRecordKind(std::uint32_t word, StreamFileKind kind);
std::uint32_t withRecordInput(std::uint32_t word, RecordInput input);
// The kind and input word 0 holds, as the tab's activation reads them back.
StreamFileKind recordKindOf(std::uint32_t word);
RecordInput recordInputOf(std::uint32_t word);

// The tab's activation and options for `setup`: word 0 bits 14 and 28 set, 16 and 31 cleared,
// word 1 bit 28 (play active) cleared, the kind and input, time stamping, the PID filter and the
// record select; the kind also at bytes 65..68 of the register record. Written with force, then
// the counters reset. Returns whether the board took the write. For the thread that drives the board.
bool applyRecordSetup(CQVBoard& board, const RecordSetup& setup);

// The kind bits of word 0 copied to bytes 65..68 of the register record, where the board keeps the
// record kind as a 32-bit value. The caller holds the record's lock.
void storeRecordKind(QVREGISTRY& registers);

// The FIFO reset strobe of the record path: word 0 bit 30 set and written with force, held,
// cleared and written, held again. Empties the device's record FIFO so that what comes next
// starts on a packet boundary.
void recordFifoResetStrobe(CQVBoard& board, std::chrono::milliseconds hold);

// Word 0 bit 31 set or cleared and written: the device fills its record FIFO only while it is set.
void setCaptureRunning(CQVBoard& board, bool running);

// Bytes of one packet in a recording of `kind` from an input of `inputPacketSize` (word 7 bits
// 0..1): 188 or 204, with 4 more each when time stamping is on; 0 for SMPTE, raw data and inputs
// without a packet size, whose recordings are plain bytes.
int recordedPacketSize(StreamFileKind kind, int inputPacketSize, bool timeStamping);

// The FPGA configuration a capture of `kind` needs on a board of `deviceType`: the record modes
// 3 (DVB), 4 (SMPTE) and 5 (raw); the combined configuration (mode 6) on types 44, 52, 61, 63, 66
// and 67; none for the demo board.
std::optional<_FPGAModeEnum> recordFpgaMode(StreamFileKind kind, int deviceType);
// Loads it unless it is loaded. Blocks for seconds; false with the reason in the board's
// GetLastErrorString.
bool programRecordFpga(CQVBoard& board, StreamFileKind kind);

// The device's PID table: the PIDs of the entries in use (bit 13), as ReadPidTable gives them.
std::optional<std::vector<std::uint16_t>> readPidTable(CQVBoard& board);
// Clears the table and writes `pids`, at most the table's capacity (word 15 bits 0..15) of them,
// the first ones in the order given. Returns how many were written, none when the board refused.
std::optional<std::size_t> writePidTable(CQVBoard& board, const std::vector<std::uint16_t>& pids);

} // namespace zem::engine
