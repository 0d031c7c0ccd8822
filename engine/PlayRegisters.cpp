/*
 * Maps a play setup onto the board's register record: the play config word's kind, packet and
 * output bits, the two bitrate words, and the status word's error bits turned into text.
 * applyPlaySetup edits the record in an inner scope, so its CQvRegisters object is gone before
 * UpdateRegisters writes it. It leaves the output stopped. Later single-bit changes, like the FIFO
 * strobe and starting or stopping the output, go through changeRegisterWord and keep the other
 * bits as they were.
 */
#include "engine/PlayRegisters.h"

#include "engine/RegisterWordChange.h"

#include "engine/DriverFifos.h"

#include "qvapi/Board.h"
#include "qvapi/Registers.h"

#include <string_view>
#include <thread>

namespace zem::engine {

std::uint32_t outputBitrateWord(std::uint32_t outputBitrate, OutputPackets packets)
{
    // Only 188+16 output scales the word, by 204/188. Adding 1 before truncating keeps the word at
    // or above the exact value: 1 880 000 gives 2 040 001.
    if (packets != OutputPackets::P188Plus16)
        return outputBitrate;
    // 38 000 000 bit/s of 188-byte packets are 41 234 043 of 204-byte ones.
    return static_cast<std::uint32_t>(static_cast<double>(outputBitrate) * 204.0 / 188.0 + 1.0);
}

const char* playErrorText(std::uint32_t statusWord, bool outputRunning, int decoderPacketSize)
{
    // With the output stopped, the status bits are ignored, so only the packet size check can
    // report anything.
    const std::uint32_t errors = outputRunning ? statusWord & playStatus::kErrorBits : 0;
    if (errors & playStatus::kUnderflow)
        return "Underflow";
    if (errors & playStatus::kBitrateTooHigh)
        return "File bitrate to high";
    // This check sits between the bitrate and sync checks, so a bad size outranks a sync error. A
    // size of 0 is not checked.
    if (decoderPacketSize != 0 && decoderPacketSize != 188 && decoderPacketSize != 204)
        return "File packetsize error";
    if (errors & playStatus::kSyncError)
        return "Sync error";
    return "No errors detected";
}

bool isPlayError(std::uint32_t statusWord, bool outputRunning, int decoderPacketSize)
{
    // Compares against the last text of playErrorText, so the two strings must stay identical.
    return std::string_view(playErrorText(statusWord, outputRunning, decoderPacketSize)) != "No errors detected";
}

bool applyPlaySetup(CQVBoard& board, const PlaySetup& setup)
{
    using namespace playconfig;
    {
        CQvRegisters registers(&board);
        QVREGISTRY& record = registers.registry();
        std::uint32_t& recordWord = record.words[qvapi::kWordRecordConfig];
        // The record word's bits that play activation clears are dropped in the same write.
        recordWord &= ~kRecordClearedAtPlayActivation;

        std::uint32_t word = record.words[qvapi::kWordPlayConfig];
        // Every bit the setup can set is cleared first, along with kOutputRunning and kFifoReset.
        // This way no kind, size or output of an earlier play survives, and the output starts
        // stopped.
        word &= ~(kOutputRunning | kClearedAtActivation | kTransportStream | kSmpte | kRawData | kTestPacketGenerator |
                  kCounterPackets | kPackets204 | kPacketSize127 | kPadding16 | kSerialOutput | kParallelOutputs |
                  kRemux | kFifoReset);
        word |= kSetAtActivation | kPlayActive;
        switch (setup.kind) {
        case StreamFileKind::Dvb:
            word |= kTransportStream;
            break;
        case StreamFileKind::Smpte:
            word |= kSmpte;
            break;
        case StreamFileKind::Raw:
            // Raw data and test packets both also carry the transport stream bit.
            word |= kTransportStream | kRawData;
            break;
        case StreamFileKind::HwTestPackets:
            word |= kTransportStream | kTestPacketGenerator;
            break;
        }
        // P188 sets neither packet bit.
        if (setup.packets == OutputPackets::P204)
            word |= kPackets204;
        else if (setup.packets == OutputPackets::P188Plus16)
            word |= kPadding16;
        if (setup.serialOutput)
            word |= kSerialOutput;
        if (setup.parallelOutputs)
            word |= kParallelOutputs;
        record.words[qvapi::kWordPlayConfig] = word;
        record.words[qvapi::kWordOutputFileBitrate] = setup.fileBitrate;
        record.words[qvapi::kWordOutputBitrate] = outputBitrateWord(setup.outputBitrate, setup.packets);
        record.words[qvapi::kWordOutputBurstSize] = 1;  // no bursts
    }
    // The board's device enable state after the write is the result.
    board.UpdateRegisters(TRUE);
    return board.GetDeviceEnable() != FALSE;
}

void fifoResetStrobe(CQVBoard& board, std::chrono::milliseconds hold)
{
    // Set and clear are two separate register writes, so the bit stays set on the device for at
    // least `hold`.
    changeRegisterWord(board, qvapi::kWordPlayConfig, [](std::uint32_t& word) { word |= playconfig::kFifoReset; });
    std::this_thread::sleep_for(hold);
    changeRegisterWord(board, qvapi::kWordPlayConfig, [](std::uint32_t& word) { word &= ~playconfig::kFifoReset; });
}

DriverPlayFifo readDriverPlayFifo(CQVBoard& board)
{
    // Only the play fields of the driver's FIFO report are copied.
    const DriverFifos fifos = readDriverFifos(board);
    DriverPlayFifo fifo;
    fifo.ringSize = fifos.playRingSize;
    fifo.ringFill = fifos.playRingFill;
    fifo.transferCapacity = fifos.playTransferCapacity;
    fifo.inFlight = fifos.playInFlight;
    return fifo;
}

void setOutputRunning(CQVBoard& board, bool running)
{
    changeRegisterWord(
        board, qvapi::kWordPlayConfig,
        [running](std::uint32_t& word) {
            if (running)
                word |= playconfig::kOutputRunning;
            else
                word &= ~playconfig::kOutputRunning;
        });
}

}  // namespace zem::engine
