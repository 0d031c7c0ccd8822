/*
 * Checks RegisterLines::of, which turns a QVREGISTRY into 13 text lines, each holding a word's
 * byte offset, its four bytes with the most significant byte first, and a name. The expected lines
 * leave out words 5, 6 and 14. recordWith and numberedRecord build records from a zeroed
 * QVREGISTRY, so every word a test does not set reads as zero.
 */
#include "engine/RegisterLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using zem::engine::RegisterLines;

QVREGISTRY recordWith(unsigned word, std::uint32_t value)
{
    QVREGISTRY registry{};
    // Only this word is non-zero, so the test can look for a single line by its exact text.
    registry.words[word] = value;
    return registry;
}

// Every word distinct, each byte telling its word and position, so a line showing the wrong word
// or the bytes in the wrong order cannot pass.
QVREGISTRY numberedRecord()
{
    QVREGISTRY registry{};
    for (unsigned word = 0; word < 16; ++word) {
        // For word < 16 the shift puts the word number in the high nibble, and the low nibble then
        // takes the byte position 1 to 4. For word 3 the bytes are 0x31 to 0x34.
        const std::uint8_t b = static_cast<std::uint8_t>(word << 4);
        const std::uint8_t bytes[4] = {std::uint8_t(b | 1), std::uint8_t(b | 2), std::uint8_t(b | 3), std::uint8_t(b | 4)};
        std::memcpy(&registry.words[word], bytes, 4);  // as the device delivers them: least significant first
    }
    return registry;
}

TEST(RegisterLines, DefaultRecordConfigLine)
{
    const auto lines = RegisterLines::of(recordWith(0, 0x08016001));
    // 16 words minus the three that are not shown.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "0x00 : 08.01.60.01 : Record Config");
}

TEST(RegisterLines, AllThirteenLinesInOrder)
{
    const std::vector<std::string> expected = {
        "0x00 : 04.03.02.01 : Record Config",
        "0x04 : 14.13.12.11 : Play Config",
        "0x08 : 24.23.22.21 : Output file bitrate",
        "0x0C : 34.33.32.31 : Output bitrate",
        "0x10 : 44.43.42.41 : Output burstSize",
        "0x1C : 74.73.72.71 : Status & Error",
        "0x20 : 84.83.82.81 : Bitrate Byte Count",
        "0x24 : 94.93.92.91 : Bitrate Time Interval",
        "0x28 : A4.A3.A2.A1 : Data Errors",
        "0x2C : B4.B3.B2.B1 : Sync Errors",
        "0x30 : C4.C3.C2.C1 : Record Fifo Usage",
        "0x34 : D4.D3.D2.D1 : Play Fifo Usage",
        "0x3C : F4.F3.F2.F1 : Pid Table Size",
    };
    // The offsets are word × 4, so word 7 is 0x1C and word 15 is 0x3C. The gaps at 0x14, 0x18 and
    // 0x38 are the words that are left out.
    EXPECT_EQ(RegisterLines::of(numberedRecord()), expected);
}

struct WordCase {
    unsigned word;
    std::uint32_t value;
    const char* line;
};

class RegisterLineValues : public testing::TestWithParam<WordCase> {};

TEST_P(RegisterLineValues, ShowsTheWordMostSignificantByteFirst)
{
    const WordCase& c = GetParam();
    const auto lines = RegisterLines::of(recordWith(c.word, c.value));
    // The other twelve lines show zeros, so the test searches the whole output rather than a fixed
    // index. For example, 214000000 is 0x0CC16180 and is shown as 0C.C1.61.80.
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(c.line)), lines.end()) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterLineValues,
    testing::Values(WordCase{3, 214000000, "0x0C : 0C.C1.61.80 : Output bitrate"},
                    WordCase{1, 0x80000000, "0x04 : 80.00.00.00 : Play Config"},
                    WordCase{7, 0x0040003C, "0x1C : 00.40.00.3C : Status & Error"},
                    WordCase{9, 2700000, "0x24 : 00.29.32.E0 : Bitrate Time Interval"},
                    WordCase{11, 0xFFFFFFFF, "0x2C : FF.FF.FF.FF : Sync Errors"},
                    WordCase{15, 64, "0x3C : 00.00.00.40 : Pid Table Size"}));

TEST(RegisterLines, AudioWordsAreNeverShown)
{
    QVREGISTRY registry{};
    // Each hidden word gets a repeated byte that appears nowhere else, so any leak of its value
    // into a line would show up in the search.
    registry.words[5] = 0x5A5A5A5A;
    registry.words[6] = 0x6B6B6B6B;
    registry.words[14] = 0x7C7C7C7C;
    for (const std::string& line : RegisterLines::of(registry)) {
        for (const char* hidden : {"AudioSel1", "AudioSel2", "AudioChans", "5A", "6B", "7C", "0x14", "0x18", "0x38"})
            EXPECT_EQ(line.find(hidden), std::string::npos) << line;
    }
}

}  // namespace
