// What a play writes into the board before it starts, and how the tab reads the device's state.

#include "engine/PlayFpga.h"
#include "engine/PlayRegisters.h"

#include "qvapi/DemoBoard.h"
#include "qvapi/Registers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zem::engine;

// The padded format adds 16 bytes to each 188-byte packet, so 38,000,000 × 204 / 188 ≈
// 41,234,042.55 becomes the word 41,234,043. P188 and P204 add nothing, so their word stays at the
// input bitrate.
TEST(PlayRegisters, OutputBitrateWordCountsTheAddedBytes)
{
    EXPECT_EQ(outputBitrateWord(38'000'000, OutputPackets::P188Plus16), 41'234'043u);
    EXPECT_EQ(outputBitrateWord(38'000'000, OutputPackets::P188), 38'000'000u);
    EXPECT_EQ(outputBitrateWord(38'000'000, OutputPackets::P204), 38'000'000u);
}

TEST(PlayRegisters, FpgaModeForTheKind)
{
    // `deviceType` is the device's type number. `mode` is empty where `playFpgaMode` knows no FPGA
    // mode for that type.
    struct Case {
        StreamFileKind kind;
        int deviceType;
        std::optional<_FPGAModeEnum> mode;
    };
    // Only types 31 and 70 get a play mode picked by the kind, and HwTestPackets plays in the DVB
    // play mode. Types 44 to 67 get the plain DVB mode whatever the kind, and 255 gets none.
    const Case cases[] = {
        {StreamFileKind::Dvb, 31, FPGA_MODE_DVB_PLAY},
        {StreamFileKind::Smpte, 31, FPGA_MODE_SMPTE_PLAY},
        {StreamFileKind::Raw, 70, FPGA_MODE_RAW_PLAY},
        {StreamFileKind::HwTestPackets, 70, FPGA_MODE_DVB_PLAY},
        {StreamFileKind::Smpte, 44, FPGA_MODE_DVB},
        {StreamFileKind::Raw, 52, FPGA_MODE_DVB},
        {StreamFileKind::Dvb, 61, FPGA_MODE_DVB},
        {StreamFileKind::Dvb, 63, FPGA_MODE_DVB},
        {StreamFileKind::Dvb, 66, FPGA_MODE_DVB},
        {StreamFileKind::Dvb, 67, FPGA_MODE_DVB},
        {StreamFileKind::Dvb, 255, std::nullopt},
    };
    // The streamed kind and type name the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(playFpgaMode(c.kind, c.deviceType), c.mode) << static_cast<int>(c.kind) << " on " << c.deviceType;
}

TEST(PlayRegisters, ErrorTextsInTheTabsOrder)
{
    struct Case {
        std::uint32_t status;
        bool running;
        int packetSize;
        const char* text;
    };
    // Bit 30 and bit 28 each read as an underflow. Bit 29 with bit 27 reads as too high a bitrate
    // rather than a sync error. Bit 27 alone is a sync error at packet size 188 or 0, but a
    // packet-size error at 192. When the output is not running, the status bits are ignored, yet a
    // size of 208 still gives the packet-size error.
    const Case cases[] = {
        {0, true, 188, "No errors detected"},
        {1u << 30, true, 188, "Underflow"},
        {1u << 28, true, 204, "Underflow"},
        {(1u << 29) | (1u << 27), true, 188, "File bitrate to high"},
        {1u << 27, true, 192, "File packetsize error"},
        {1u << 27, true, 188, "Sync error"},
        {1u << 27, true, 0, "Sync error"},
        {1u << 30, false, 188, "No errors detected"},  // the output does not run
        {0, false, 208, "File packetsize error"},
    };
    // `isPlayError` must agree with the text: it is true exactly when the text is not the no-error
    // one.
    for (const Case& c : cases) {
        EXPECT_STREQ(playErrorText(c.status, c.running, c.packetSize), c.text) << std::hex << c.status;
        EXPECT_EQ(isPlayError(c.status, c.running, c.packetSize), std::string(c.text) != "No errors detected");
    }
}

// The words the tab leaves for a play: kind, packet size, outputs, both bitrates; the output
// stopped, the record path inactive.
TEST(PlayRegisters, SetupWritesThePlayWords)
{
    // Bits in `set` must read 1 and bits in `clear` must read 0. Bits in neither are not checked.
    // `outputWord` is the expected output-bitrate word.
    struct Case {
        PlaySetup setup;
        std::uint32_t set;
        std::uint32_t clear;
        std::uint32_t outputWord;
    };
    using namespace playconfig;
    PlaySetup dvb;
    dvb.fileBitrate = 38'000'000;
    dvb.outputBitrate = 38'000'000;
    PlaySetup plus16 = dvb;
    plus16.packets = OutputPackets::P188Plus16;
    plus16.parallelOutputs = true;
    PlaySetup raw = dvb;
    raw.kind = StreamFileKind::Raw;
    raw.packets = OutputPackets::P204;
    raw.serialOutput = false;
    PlaySetup smpte = dvb;
    smpte.kind = StreamFileKind::Smpte;
    // The raw case keeps the transport-stream bit set and turns the serial output off. Only the
    // padded case sets the padding and parallel-output bits.
    const Case cases[] = {
        {dvb, kTransportStream | kSerialOutput | kSetAtActivation | kPlayActive,
         kSmpte | kRawData | kPackets204 | kPadding16 | kParallelOutputs | kOutputRunning | kClearedAtActivation, 38'000'000},
        {plus16, kTransportStream | kPadding16 | kSerialOutput | kParallelOutputs, kPackets204 | kOutputRunning, 41'234'043},
        {raw, kTransportStream | kRawData | kPackets204, kSerialOutput | kPadding16 | kSmpte, 38'000'000},
        {smpte, kSmpte | kSerialOutput, kTransportStream | kRawData, 38'000'000},
    };
    for (const Case& c : cases) {
        CQVDemoBoard board;
        {
            // This registers object lives only inside the braces, so it is gone before
            // `applyPlaySetup` works on the board.
            CQvRegisters registers(&board);
            // Starting both words at all ones means a `clear` check passes only if
            // `applyPlaySetup` actually cleared that bit.
            registers.registry().words[qvapi::kWordPlayConfig] = 0xFFFFFFFF;
            registers.registry().words[qvapi::kWordRecordConfig] = 0xFFFFFFFF;
        }
        EXPECT_TRUE(applyPlaySetup(board, c.setup));
        CQvRegisters registers(&board);
        const QVREGISTRY& record = registers.registry();
        const std::uint32_t word = record.words[qvapi::kWordPlayConfig];
        EXPECT_EQ(word & c.set, c.set) << std::hex << word;
        EXPECT_EQ(word & c.clear, 0u) << std::hex << word;
        // The record word's bits that a play clears must be 0 even though they started at 1.
        EXPECT_EQ(record.words[qvapi::kWordRecordConfig] & playconfig::kRecordClearedAtPlayActivation, 0u);
        EXPECT_EQ(record.words[qvapi::kWordOutputFileBitrate], c.setup.fileBitrate);
        EXPECT_EQ(record.words[qvapi::kWordOutputBitrate], c.outputWord);
        // The burst size is expected to be 1 for every case.
        EXPECT_EQ(record.words[qvapi::kWordOutputBurstSize], 1u);
    }
}

}  // namespace
