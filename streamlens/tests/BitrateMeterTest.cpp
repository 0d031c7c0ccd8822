/*
 * Tests a meter that takes the first PID whose PCR arrives as its reference and, at the
 * reference's next PCR, derives a bitrate. The figure is the packets counted between the two PCRs,
 * times the packet size, times 8, over the tick difference of the 27 MHz clock. PCRs of other PIDs
 * are ignored, and results are held between 1000 and 214 000 000. A repeated or backward PCR, or
 * an unchanged counter, is a failure: it clears the reference but keeps the last good figure.
 */
#include "streamlens/BitrateMeter.h"

#include <gtest/gtest.h>

#include <string>

using streamlens::BitrateMeter;
using Outcome = BitrateMeter::PcrOutcome;

namespace {

struct MeasureCase {
    const char* name;
    std::uint64_t secondPcr;      // the first is 1 000 000 at counter 10
    std::uint64_t secondCounter;
    int packetSize;
    Outcome outcome;
    double bitrate;  // after the second PCR
};

class Measure : public ::testing::TestWithParam<MeasureCase> {};

}  // namespace

TEST_P(Measure, FromTheReferencesFirstPcr)
{
    const MeasureCase& c = GetParam();
    BitrateMeter meter;
    EXPECT_EQ(meter.onPcr(0x100, 1'000'000, 10, c.packetSize), Outcome::ReferenceChosen);
    EXPECT_EQ(meter.referencePid(), 0x100);
    EXPECT_EQ(meter.onPcr(0x100, c.secondPcr, c.secondCounter, c.packetSize), c.outcome);
    EXPECT_DOUBLE_EQ(meter.bitrate(), c.bitrate);
    EXPECT_EQ(meter.failureCount(), c.outcome == Outcome::Failed ? 1u : 0u);
    EXPECT_EQ(meter.referencePid(), c.outcome == Outcome::Failed ? 0 : 0x100);
}

// The first PCR is 1 000 000 at counter 10. A second PCR of 28 000 000 at counter 110 is 27 000
// 000 ticks, one second, over 100 packets: 100 × 188 × 8 = 150 400. In clampedLow, 81 216 000
// ticks are 3.008 s, so 1504 bits give 500, which is raised to 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Measure,
    ::testing::Values(
        MeasureCase{"oneSecond100Packets", 28'000'000, 110, 188, Outcome::Measured, 150'400.0},
        MeasureCase{"timeStampsCount", 28'000'000, 110, 192, Outcome::Measured, 153'600.0},
        MeasureCase{"clampedHigh", 1'000'001, 11, 188, Outcome::Measured, 214'000'000.0},
        MeasureCase{"clampedLow", 82'216'000, 11, 188, Outcome::Measured, 1000.0},
        MeasureCase{"pcrRepeated", 1'000'000, 110, 188, Outcome::Failed, 0.0},
        MeasureCase{"pcrBack", 999'999, 110, 188, Outcome::Failed, 0.0},
        MeasureCase{"noPacketBetween", 28'000'000, 10, 188, Outcome::Failed, 0.0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BitrateMeter, OnlyTheReferenceMeasures)
{
    BitrateMeter meter;
    meter.onPcr(0x100, 1'000'000, 1, 188);
    EXPECT_EQ(meter.onPcr(0x200, 2'000'000, 50, 188), Outcome::NotReference);
    EXPECT_EQ(meter.bitrate(), 0.0);
    EXPECT_EQ(meter.referencePid(), 0x100);
}

TEST(BitrateMeter, AFailureKeepsTheLastGoodFigureUntilANewReferenceMeasures)
{
    BitrateMeter meter;
    meter.onPcr(0x100, 1'000'000, 1, 188);
    ASSERT_EQ(meter.onPcr(0x100, 28'000'000, 101, 188), Outcome::Measured);
    EXPECT_EQ(meter.measuredTicks(), 27'000'000);
    // PCR 5 after 28 000 000 runs backwards: the failure clears the reference, yet bitrate() still
    // reports 150 400.
    ASSERT_EQ(meter.onPcr(0x100, 5, 111, 188), Outcome::Failed);
    EXPECT_DOUBLE_EQ(meter.bitrate(), 150'400.0);
    EXPECT_EQ(meter.referencePid(), 0);

    // Any PID's next PCR is the new reference; the figure changes only when it measures.
    EXPECT_EQ(meter.onPcr(0x200, 30'000'000, 120, 188), Outcome::ReferenceChosen);
    EXPECT_DOUBLE_EQ(meter.bitrate(), 150'400.0);
    ASSERT_EQ(meter.onPcr(0x200, 57'000'000, 170, 188), Outcome::Measured);
    // Again 27 000 000 ticks, but only 50 packets, from counter 120 to 170: 50 × 188 × 8 = 75 200.
    EXPECT_DOUBLE_EQ(meter.bitrate(), 75'200.0);
    EXPECT_EQ(meter.failureCount(), 1u);
}

TEST(BitrateMeter, DroppedReferenceIsChosenAgain)
{
    BitrateMeter meter;
    meter.onPcr(0x100, 1'000'000, 1, 188);
    meter.dropReference();
    EXPECT_EQ(meter.referencePid(), 0);
    EXPECT_EQ(meter.onPcr(0x300, 7, 9, 188), Outcome::ReferenceChosen);
    EXPECT_EQ(meter.referencePid(), 0x300);
    EXPECT_EQ(meter.failureCount(), 0u);
}

TEST(BitrateMeter, RemembersEachPidOnceInOrderOfArrival)
{
    BitrateMeter meter;
    for (int pid : {0x200, 0, 0x200, 8191, 0})
        meter.onPacket(pid);
    // PIDs 0 and 8191, the ends of the range, are kept like the others, and repeats are dropped.
    EXPECT_EQ(meter.seenPids(), (std::vector<std::uint16_t>{0x200, 0, 8191}));
}
