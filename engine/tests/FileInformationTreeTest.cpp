/*
 * Tests FileInformationTree's static text helpers and what show writes for a model that examined
 * nothing. Parameterised cases run groupThousands over several separators, including a two-byte
 * one, and playTimeText over rounding edges. bitrateText is checked for zero and for a fractional
 * rate. The last test fills the tree first, so an empty dump shows that show removes what was
 * there.
 */
#include "engine/FileInformationTree.h"
#include "engine/PlayFileModel.h"

#include "streamlens/tests/support/RecordingViews.h"

#include <gtest/gtest.h>

namespace {

using zem::engine::FileInformationTree;
using zem::engine::PlayFileModel;
using streamlens::test::RecordingTree;

struct GroupingCase {
    std::uint64_t value;
    const char* separator;
    const char* text;
};

// Lets gtest print a failing case as its value and quoted separator rather than as raw struct
// bytes.
void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.value << " \"" << c.separator << "\""; }

class ThousandsGrouping : public testing::TestWithParam<GroupingCase> {};

TEST_P(ThousandsGrouping, GroupsTheLastNineDigits)
{
    const GroupingCase& c = GetParam();
    EXPECT_EQ(FileInformationTree::groupThousands(c.value, c.separator), c.text);
}

// Each case is value, separator and expected text; a value under 1000 gets no separator at all.
INSTANTIATE_TEST_SUITE_P(Values, ThousandsGrouping,
                         testing::Values(GroupingCase{0, ".", "0"}, GroupingCase{999, ".", "999"},
                                         GroupingCase{1000, ".", "1.000"}, GroupingCase{1002003, ".", "1.002.003"},
                                         GroupingCase{6245172, ".", "6.245.172"},
                                         GroupingCase{1234567890, ".", "1.234.567.890"},
                                         // Only three separators: the leading digits stay together.
                                         GroupingCase{1234567890123, ".", "1234.567.890.123"},
                                         GroupingCase{5000000, ",", "5,000,000"},
                                         GroupingCase{5000000, "\xC2\xA0", "5\xC2\xA0" "000\xC2\xA0" "000"}));

struct PlayTimeCase {
    std::int64_t ms;
    const char* text;
};

void PrintTo(const PlayTimeCase& c, std::ostream* os) { *os << c.ms << " ms"; }

class PlayTimeText : public testing::TestWithParam<PlayTimeCase> {};

// Worked case: 9991 ms plus half a hundredth is 9.9960 s, which prints to two places as 10.00.
TEST_P(PlayTimeText, AddsHalfAHundredthBeforeRounding)
{
    EXPECT_EQ(FileInformationTree::playTimeText(GetParam().ms), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, PlayTimeText,
                         testing::Values(PlayTimeCase{1234, "Playtime: +/- 1.24sec"},
                                         PlayTimeCase{1999, "Playtime: +/- 2.00sec"},
                                         PlayTimeCase{5, "Playtime: +/- 0.01sec"},
                                         PlayTimeCase{9991, "Playtime: +/- 10.00sec"},
                                         PlayTimeCase{3600001, "Playtime: +/- 3600.01sec"}));

TEST(BitrateText, NamesMissingClockReferences)
{
    EXPECT_EQ(FileInformationTree::bitrateText(0), "Bit rate: - (No PCR's)");
    // The fraction is dropped rather than rounded up, and with no separator given the dot is used.
    EXPECT_EQ(FileInformationTree::bitrateText(4999999.9), "Bit rate: 4.999.999 bps");
    EXPECT_EQ(FileInformationTree::bitrateText(5000000, ","), "Bit rate: 5,000,000 bps");
}

TEST(FileInformationTree, NothingExaminedShowsNothing)
{
    PlayFileModel model;
    RecordingTree tree;
    // A leftover item, so an empty dump proves show clears the tree rather than just adding
    // nothing.
    tree.insertItem(kNoTreeItem, "left over", 0, 0);
    FileInformationTree::show(model, tree);
    EXPECT_EQ(tree.dump(), "");
}

}  // namespace
