/*
 * Composes and reads back the record configuration word and drives the record side of the board
 * through it. The pure helpers (withRecordKind, withRecordInput, recordKindOf, recordInputOf) only
 * move bits in a word. applyRecordSetup combines them in the cached register record and then
 * writes the whole record with force. The strobe and capture-bit helpers instead change one word
 * through changeRegisterWord, so they can run beside other threads. The FPGA mode, packet size and
 * PID table functions sit on top of the board's own calls.
 */
#include "engine/RecordRegisters.h"

#include "engine/RegisterWordChange.h"

#include "engine/PlayFpga.h"

#include "qvapi/Board.h"
#include "qvapi/DeviceInfo.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace zem::engine {

namespace {

using namespace recordconfig;

// Byte 65 of the register record, behind the sixteen words and one spare byte.
constexpr std::size_t kKindRecordOffset = 1;

} // namespace

std::uint32_t withRecordKind(std::uint32_t word, StreamFileKind kind)
{
    // The kind mask is cleared first, so switching kinds never leaves bits behind; raw over SMPTE
    // would otherwise keep SMPTE's bit.
    word &= ~kKindMask;
    switch (kind) {
    case StreamFileKind::Smpte:
        return word | kKindSmpte;
    case StreamFileKind::Raw:
        return word | kKindRaw;
    case StreamFileKind::Dvb:
    // HwTestPackets has no record kind of its own and records with the DVB bits.
    case StreamFileKind::HwTestPackets:
        break;
    }
    return word | kKindDvb;
}

std::uint32_t withRecordInput(std::uint32_t word, RecordInput input)
{
    // Both input bits are cleared first; TTL is the case with neither bit set.
    word &= ~(kInputBit13 | kInputBit27);
    switch (input) {
    case RecordInput::Serial:
        return word | kInputBit13 | kInputBit27;
    case RecordInput::ParallelLvds:
        return word | kInputBit27;
    case RecordInput::ParallelTtl:
        break;
    }
    return word;
}

StreamFileKind recordKindOf(std::uint32_t word)
{
    // Raw's pattern 5 includes bit 0, which alone means DVB, so raw must be tested before the
    // single-bit checks. A word with none of these bits reads as DVB.
    if ((word & 0x5u) == 0x5u)
        return StreamFileKind::Raw;
    if (word & 0x1u)
        return StreamFileKind::Dvb;
    if (word & 0x2u)
        return StreamFileKind::Smpte;
    return StreamFileKind::Dvb;
}

RecordInput recordInputOf(std::uint32_t word)
{
    // Serial sets both bits, so bit 13 is tested first; bit 27 alone means LVDS.
    if (word & kInputBit13)
        return RecordInput::Serial;
    if (word & kInputBit27)
        return RecordInput::ParallelLvds;
    return RecordInput::ParallelTtl;
}

bool applyRecordSetup(CQVBoard& board, const RecordSetup& setup)
{
    {
        // The registers object holds the record's lock for this block only, so every change to the
        // record is finished before the forced write below.
        CQvRegisters registers(&board);
        QVREGISTRY& record = registers.registry();
        std::uint32_t word = record.words[qvapi::kWordRecordConfig];
        word &= ~(kCaptureRunning | kClearedAtActivation | kTimeStamping | kPidFilter | kPidExclusive |
                  kRecordSelectMask | kFifoReset);
        word |= kSetAtActivation | kRecordActive;
        word = withRecordInput(withRecordKind(word, setup.kind), setup.input);
        if (setup.timeStamping)
            word |= kTimeStamping;
        if (setup.pidFilter)
            word |= kPidFilter;
        if (setup.exclusive)
            word |= kPidExclusive;
        // The select is clamped to 2 before shifting. For example, recordSelect 7 is stored as 2.
        word |= (std::min(setup.recordSelect, 2u) << kRecordSelectShift) & kRecordSelectMask;
        record.words[qvapi::kWordRecordConfig] = word;
        // Play active is cleared so the board does not play and record at once from this record.
        record.words[qvapi::kWordPlayConfig] &= ~playconfig::kPlayActive;
        storeRecordKind(record);
    }
    board.UpdateRegisters(TRUE);
    board.ResetCounters();
    // A failed register write disables the board, so the enable flag tells whether the setup was
    // taken.
    return board.GetDeviceEnable() != FALSE;
}

void storeRecordKind(QVREGISTRY& registers)
{
    const std::uint32_t kindValue = registers.words[qvapi::kWordRecordConfig] & kKindMask;
    // memcpy copies the four bytes in host order and needs no alignment at the unused area.
    std::memcpy(registers.unused + kKindRecordOffset, &kindValue, sizeof(kindValue));
}

void recordFifoResetStrobe(CQVBoard& board, std::chrono::milliseconds hold)
{
    changeRegisterWord(board, qvapi::kWordRecordConfig, [](std::uint32_t& word) { word |= kFifoReset; });
    std::this_thread::sleep_for(hold);
    changeRegisterWord(board, qvapi::kWordRecordConfig, [](std::uint32_t& word) { word &= ~kFifoReset; });
    // The second hold lets the FIFO settle before the caller starts a capture.
    std::this_thread::sleep_for(hold);
}

void setCaptureRunning(CQVBoard& board, bool running)
{
    changeRegisterWord(board, qvapi::kWordRecordConfig, [running](std::uint32_t& word) {
        if (running)
            word |= kCaptureRunning;
        else
            word &= ~kCaptureRunning;
    });
}

int recordedPacketSize(StreamFileKind kind, int inputPacketSize, bool timeStamping)
{
    // Only DVB with a known packet size gives packets. For example, 188 with time stamping gives
    // 192 and 204 gives 208; any other size gives 0.
    if (kind != StreamFileKind::Dvb || (inputPacketSize != 188 && inputPacketSize != 204))
        return 0;
    return inputPacketSize + (timeStamping ? 4 : 0);
}

std::optional<_FPGAModeEnum> recordFpgaMode(StreamFileKind kind, int deviceType)
{
    return streamFpgaMode(kind, deviceType, {FPGA_MODE_DVB_REC, FPGA_MODE_SMPTE_REC, FPGA_MODE_RAW_REC});
}

bool programRecordFpga(CQVBoard& board, StreamFileKind kind)
{
    return programStreamFpga(board, recordFpgaMode(kind, board.GetDeviceType()));
}

std::optional<std::vector<std::uint16_t>> readPidTable(CQVBoard& board)
{
    board.GetRegisters();
    std::uint32_t* table = nullptr;
    std::uint32_t count = 0;
    const BOOL ok = board.ReadPidTable(&table, &count);
    // The table returned by ReadPidTable is owned here before ok is checked, so it is released on
    // both return paths.
    const std::unique_ptr<std::uint32_t[]> owned(table);
    if (!ok)
        return std::nullopt;
    std::vector<std::uint16_t> pids;
    for (std::uint32_t i = 0; i < count; ++i)
        if (owned[i] & (1u << 13))
            pids.push_back(static_cast<std::uint16_t>(owned[i] & 0x1FFF));
    return pids;
}

std::optional<std::size_t> writePidTable(CQVBoard& board, const std::vector<std::uint16_t>& pids)
{
    board.GetRegisters();
    std::uint32_t capacity = 0;
    {
        CQvRegisters registers(&board);
        // Capacity is the low 16 bits of the table size word, read under the record's lock after
        // GetRegisters refreshed it.
        capacity = registers.registry().words[qvapi::kWordPidTableSize] & 0xFFFF;
    }
    // Only the first min(capacity, size) PIDs are copied, each widened to 32 bits. For example,
    // capacity 8 with 20 PIDs writes 8; capacity 0 clears the table and returns 0.
    const std::vector<std::uint32_t> entries(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min<std::size_t>(capacity, pids.size())));
    if (!board.ClearPidTable() || !board.WritePidTable(entries.data(), static_cast<std::uint32_t>(entries.size())))
        return std::nullopt;
    return entries.size();
}

} // namespace zem::engine
