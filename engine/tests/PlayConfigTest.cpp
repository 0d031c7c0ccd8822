/*
 * Checks the pure helpers that read and rewrite the play configuration words and validate the
 * bitrates: which packet-size buttons a file's packet size allows and how the word follows them,
 * how the parallel-output and kind bits are set, how activation takes the kind from word 1 and
 * marks the board playing, and how file and output bitrates are brought into range per kind. Each
 * helper takes a word and returns the changed one, so every case starts from a word with unrelated
 * bits set and expects those bits back untouched.
 */
#include "engine/PlayBitrates.h"
#include "engine/PlayConfigWord.h"

#include <gtest/gtest.h>

namespace {

using zem::engine::PlayBitrates;
using zem::engine::StreamFileKind;
namespace playconfig = zem::engine::playconfig;
using playconfig::PacketSizeChoice;

// Bits that no packet-size helper concerns; a helper that cleared any of them would fail every
// case.
constexpr std::uint32_t kUnrelated = playconfig::kTransportStream | playconfig::kSerialOutput | playconfig::kBlanking;

// A file's packet size (0 for no file) with the word before and after, the buttons it enables and
// the choice it selects, if any.
struct ButtonsCase {
    const char* name;
    std::uint32_t word;
    int packetSize;
    bool size188;
    bool size188Plus16;
    bool size204;
    bool choiceSet;
    PacketSizeChoice choice;
    std::uint32_t expectedWord;
};

void PrintTo(const ButtonsCase& c, std::ostream* os) { *os << c.name; }

class PacketSizeButtons : public testing::TestWithParam<ButtonsCase> {};

TEST_P(PacketSizeButtons, FollowTheFilesPacketSize)
{
    const ButtonsCase& c = GetParam();
    const auto buttons = playconfig::packetSizeButtonsFor(c.word, c.packetSize);
    EXPECT_EQ(buttons.size188, c.size188);
    EXPECT_EQ(buttons.size188Plus16, c.size188Plus16);
    EXPECT_EQ(buttons.size204, c.size204);
    EXPECT_EQ(buttons.choiceSet, c.choiceSet);
    // The choice is compared only when one is set, because the cases without a choice carry a
    // value that is not checked.
    if (c.choiceSet) {
        EXPECT_EQ(buttons.choice, c.choice);
    }
    EXPECT_EQ(buttons.word, c.expectedWord);
}

// 188 enables 188 and 188+16 and drops kPackets204; a padded word keeps kPadding16 and selects
// 188+16; 204 enables only 204 and swaps the padding for kPackets204; 127 enables nothing and sets
// kPacketSize127; no file clears both size bits; 192 enables nothing and leaves the word as it
// was.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PacketSizeButtons,
    testing::Values(
        ButtonsCase{"Plain188", kUnrelated | playconfig::kPackets204, 188, true, true, false, true, PacketSizeChoice::Size188, kUnrelated},
        ButtonsCase{"Padded188KeepsPadding", kUnrelated | playconfig::kPadding16, 188, true, true, false, true,
                    PacketSizeChoice::Size188Plus16, kUnrelated | playconfig::kPadding16},
        ButtonsCase{"Only204", kUnrelated | playconfig::kPadding16, 204, false, false, true, true, PacketSizeChoice::Size204,
                    kUnrelated | playconfig::kPackets204},
        ButtonsCase{"Code127", kUnrelated, 127, false, false, false, false, PacketSizeChoice::Size188,
                    kUnrelated | playconfig::kPacketSize127},
        ButtonsCase{"NoFile", kUnrelated | playconfig::kPackets204 | playconfig::kPacketSize127, 0, false, false, false, false,
                    PacketSizeChoice::Size188, kUnrelated},
        ButtonsCase{"TimeStamped192", kUnrelated, 192, false, false, false, false, PacketSizeChoice::Size188, kUnrelated}),
    [](const testing::TestParamInfo<ButtonsCase>& caseInfo) { return caseInfo.param.name; });

// Whatever the word held, kRawData and kPacketSize127 are cleared and only the chosen size's bit
// is left: the 188+16 choice drops kPackets204, the 204 choice drops kPadding16.
TEST(PacketSizeChoice, SetsTheOutputBitsAndClearsRaw)
{
    const std::uint32_t word = kUnrelated | playconfig::kRawData | playconfig::kPacketSize127;
    EXPECT_EQ(playconfig::withPacketSizeChoice(word, PacketSizeChoice::Size188), kUnrelated);
    EXPECT_EQ(playconfig::withPacketSizeChoice(word | playconfig::kPackets204, PacketSizeChoice::Size188Plus16),
              kUnrelated | playconfig::kPadding16);
    EXPECT_EQ(playconfig::withPacketSizeChoice(word | playconfig::kPadding16, PacketSizeChoice::Size204),
              kUnrelated | playconfig::kPackets204);
}

// Switched on, the clock bit follows the third argument and is set or cleared; switched off, only
// kParallelOutputs is cleared.
TEST(ParallelOutputs, TakeTheDevicesClockWhenSwitchedOn)
{
    const std::uint32_t word = kUnrelated | playconfig::kParallelClockFromDevice;
    EXPECT_EQ(playconfig::withParallelOutputs(kUnrelated, true, true),
              kUnrelated | playconfig::kParallelOutputs | playconfig::kParallelClockFromDevice);
    EXPECT_EQ(playconfig::withParallelOutputs(word, true, false), kUnrelated | playconfig::kParallelOutputs);
    // Switched off, the clock bit stays as it was.
    EXPECT_EQ(playconfig::withParallelOutputs(word | playconfig::kParallelOutputs, false, false), word);
}

// Board words as they were left, the device-clock argument, and what activation must report and
// write to word 1.
struct ActivationCase {
    const char* name;
    std::uint32_t word1;
    bool parallelClock;
    StreamFileKind kind;
    bool remux;
    bool parallelOutputs;
    std::uint32_t expectedWord1;
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class Activation : public testing::TestWithParam<ActivationCase> {};

// Whatever the board was left in, the tab takes its kind and options from word 1, stops the output
// and marks the board as playing.
TEST_P(Activation, TakesTheKindFromTheBoardAndMarksItPlaying)
{
    const ActivationCase& c = GetParam();
    // Bits 0 and 1 with bits 14 and 28 set; word0 must come back as 3, so activation clears bits
    // 14 and 28 and keeps the low ones.
    const std::uint32_t word0 = 0x0000'0003u | (1u << 14) | (1u << 28);
    const auto found = playconfig::activationOf(word0, c.word1, c.parallelClock);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.remux, c.remux);
    EXPECT_EQ(found.parallelOutputs, c.parallelOutputs);
    EXPECT_EQ(found.word0, 0x0000'0003u);
    EXPECT_EQ(found.word1, c.expectedWord1);
}

constexpr std::uint32_t kTs = playconfig::kTransportStream;
// Bits activation always sets in word 1.
constexpr std::uint32_t kMarked = playconfig::kSetAtActivation | playconfig::kPlayActive;
// Bits activation must clear whatever it finds, so the output is stopped.
constexpr std::uint32_t kLeftRunning = playconfig::kOutputRunning | playconfig::kClearedAtActivation;

// The test packet generator wins over raw data; remux is reported when bit 14 of word 1 is set and
// the word then carries kRemux, while bit 6 alone gives none; a parallel output with the device
// clock asked for gains kParallelClockFromDevice.
INSTANTIATE_TEST_SUITE_P(
    Words, Activation,
    testing::Values(
        ActivationCase{"NothingSetIsDvb", 0, false, StreamFileKind::Dvb, false, false, kTs | kMarked},
        ActivationCase{"Dvb", kTs | kLeftRunning, false, StreamFileKind::Dvb, false, false, kTs | kMarked},
        ActivationCase{"Smpte", playconfig::kSmpte | playconfig::kBlanking, false, StreamFileKind::Smpte, false, false,
                       playconfig::kSmpte | playconfig::kBlanking | kMarked},
        ActivationCase{"Raw", kTs | playconfig::kRawData, false, StreamFileKind::Raw, false, false,
                       kTs | playconfig::kRawData | kMarked},
        ActivationCase{"TestPacketsBeforeRaw", kTs | playconfig::kRawData | playconfig::kTestPacketGenerator, false,
                       StreamFileKind::HwTestPackets, false, false,
                       kTs | playconfig::kRawData | playconfig::kTestPacketGenerator | kMarked},
        ActivationCase{"RemuxReadFromBit14", kTs | (1u << 14), false, StreamFileKind::Dvb, true, false,
                       kTs | playconfig::kRemux | kMarked},
        ActivationCase{"Bit6AloneIsNoRemux", kTs | (1u << 6), false, StreamFileKind::Dvb, false, false, kTs | kMarked},
        ActivationCase{"ParallelTakesTheDevicesClock", kTs | playconfig::kParallelOutputs, true, StreamFileKind::Dvb, false,
                       true, kTs | playconfig::kParallelOutputs | playconfig::kParallelClockFromDevice | kMarked}),
    [](const testing::TestParamInfo<ActivationCase>& caseInfo) { return caseInfo.param.name; });

struct KindCase {
    const char* name;
    StreamFileKind kind;
    std::uint32_t expectedWord;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindWord : public testing::TestWithParam<KindCase> {};

TEST_P(KindWord, SetsTheKindBitsAndKeepsTheRest)
{
    const KindCase& c = GetParam();
    // Every kind bit and option a board may have been left with.
    const std::uint32_t word = kUnrelated | playconfig::kSmpte | playconfig::kRawData | playconfig::kTestPacketGenerator |
                               playconfig::kCounterPackets | playconfig::kRemux | playconfig::kPadding16;
    EXPECT_EQ(playconfig::withKind(word, c.kind), c.expectedWord);
}

// DVB clears SMPTE, raw, generator and counter bits but keeps remux and padding; SMPTE also clears
// kTs; raw drops remux; test packets keep the generator and counter bits and drop remux. Padding
// survives every kind.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindWord,
    testing::Values(KindCase{"Dvb", StreamFileKind::Dvb, kUnrelated | playconfig::kRemux | playconfig::kPadding16},
                    KindCase{"Smpte", StreamFileKind::Smpte,
                             (kUnrelated & ~kTs) | playconfig::kSmpte | playconfig::kRemux | playconfig::kPadding16},
                    KindCase{"Raw", StreamFileKind::Raw, kUnrelated | playconfig::kRawData | playconfig::kPadding16},
                    KindCase{"TestPackets", StreamFileKind::HwTestPackets,
                             kUnrelated | playconfig::kTestPacketGenerator | playconfig::kCounterPackets |
                                 playconfig::kPadding16}),
    [](const testing::TestParamInfo<KindCase>& caseInfo) { return caseInfo.param.name; });

// With 188+16 padding the word is 38 000 000 × 204 / 188 = 41 234 042.55, given as 41 234 043;
// without it the bitrate is unchanged.
TEST(PlayBitrates, OutputWordOf188Plus16)
{
    EXPECT_EQ(PlayBitrates::outputWord(38'000'000, true), 41'234'043u);
    EXPECT_EQ(PlayBitrates::outputWord(38'000'000, false), 38'000'000u);
}

struct BitrateCase {
    const char* name;
    PlayBitrates::Input input;
    bool fileValid;
    bool outputValid;
    std::uint32_t file;
    std::uint32_t output;
    bool outputFollowsFile;
    // Empty for the raw and test-packet cases, whose file bitrate writes no word 2.
    std::optional<std::uint32_t> word2;
    std::uint32_t word3;
};

void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }

class BitrateValidation : public testing::TestWithParam<BitrateCase> {};

TEST_P(BitrateValidation, ColoursAndWords)
{
    const BitrateCase& c = GetParam();
    const auto result = PlayBitrates::validate(c.input);
    EXPECT_EQ(result.fileValid, c.fileValid);
    EXPECT_EQ(result.outputValid, c.outputValid);
    EXPECT_EQ(result.fileBitrate, c.file);
    EXPECT_EQ(result.outputBitrate, c.output);
    EXPECT_EQ(result.outputFollowsFile, c.outputFollowsFile);
    EXPECT_EQ(result.word2, c.word2);
    EXPECT_EQ(result.word3, c.word3);
}

// The ceiling used when the outputs run as parallel LVDS.
constexpr auto kLvds = PlayBitrates::kMaximumParallelLvds;
constexpr auto kMax = PlayBitrates::kMaximum;

// With the LVDS ceiling a 150 000 000 file is brought down to 108 000 000 and marked invalid, the
// output 0; 214 000 001 comes down to 214 000 000 and 99 999 or an empty edit up to 100 000, all
// invalid; a remux output below the file is invalid, one above it valid; SMPTE's output follows
// the file, 5 taken over 7; raw checks only the output; test packets need an output of at least
// 100 000, so 50 000 is invalid and the file field shows 100 000.
INSTANTIATE_TEST_SUITE_P(
    Edits, BitrateValidation,
    testing::Values(
        BitrateCase{"DvbOutputFollowsFile", {StreamFileKind::Dvb, 38'000'000, 1, false, false, kMax}, true, true, 38'000'000,
                    38'000'000, true, 38'000'000u, 38'000'000},
        BitrateCase{"DvbPaddedWordThree", {StreamFileKind::Dvb, 38'000'000, 0, false, true, kMax}, true, true, 38'000'000,
                    38'000'000, true, 38'000'000u, 41'234'043},
        BitrateCase{"DvbParallelLvdsRefuses150M", {StreamFileKind::Dvb, 150'000'000, 0, false, false, kLvds}, false, true,
                    108'000'000, 0, false, 108'000'000u, 0},
        BitrateCase{"DvbWithoutLvdsTakes214M", {StreamFileKind::Dvb, 214'000'000, 0, false, false, kMax}, true, true,
                    214'000'000, 214'000'000, true, 214'000'000u, 214'000'000},
        BitrateCase{"DvbAboveMaximumIsBroughtDown", {StreamFileKind::Dvb, 214'000'001, 5, false, false, kMax}, false, true,
                    214'000'000, 5, false, 214'000'000u, 5},
        BitrateCase{"DvbBelowMinimumIsBroughtUp", {StreamFileKind::Dvb, 99'999, 5, false, false, kMax}, false, true, 100'000, 5,
                    false, 100'000u, 5},
        BitrateCase{"DvbEmptyFileEdit", {StreamFileKind::Dvb, std::nullopt, 5, false, false, kMax}, false, true, 100'000, 5,
                    false, 100'000u, 5},
        BitrateCase{"RemuxOutputBelowFile", {StreamFileKind::Dvb, 30'000'000, 20'000'000, true, false, kMax}, true, false,
                    30'000'000, 20'000'000, false, 30'000'000u, 20'000'000},
        BitrateCase{"RemuxOutputAboveFile", {StreamFileKind::Dvb, 30'000'000, 50'000'000, true, false, kMax}, true, true,
                    30'000'000, 50'000'000, false, 30'000'000u, 50'000'000},
        BitrateCase{"SmpteTakesAnything", {StreamFileKind::Smpte, 5, 7, false, false, kMax}, true, true, 5, 5, true, 5u, 5},
        BitrateCase{"RawChecksOnlyOutput", {StreamFileKind::Raw, 3, 1'000, false, false, kMax}, true, true, 3, 1'000, false,
                    std::nullopt, 1'000},
        BitrateCase{"TestPacketsNeedAnOutputInRange", {StreamFileKind::HwTestPackets, 0, 50'000, false, false, kMax}, true,
                    false, 100'000, 50'000, false, std::nullopt, 50'000},
        BitrateCase{"TestPacketsInRange", {StreamFileKind::HwTestPackets, 0, 50'000'000, false, false, kMax}, true, true, 0,
                    50'000'000, false, std::nullopt, 50'000'000}),
    [](const testing::TestParamInfo<BitrateCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
