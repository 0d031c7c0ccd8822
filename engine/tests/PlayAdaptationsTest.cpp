/*
 * Checks the pure helpers behind the play adaptations: how an error-insertion count is read from
 * text and a mode clamped, how the percent sub-range keeps start below stop while either end is
 * spun or built from permille, and how the TOT/TDT start time converts between seconds and
 * calendar fields. The time tests run under several POSIX TZ rules through a scoped TimeZone guard
 * that sets TZ and calls tzset on entry and restores both on exit, so the same figures are checked
 * in every zone and the process is left in the zone it had.
 */
#include "engine/PlayAdaptations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

using zem::engine::CalendarTime;
using zem::engine::ErrorInsertionValues;
using zem::engine::SubRange;
using zem::engine::TotTdtStartTime;

// One text given to parseCount and the count it must give.
struct CountCase {
    const char* text;
    std::uint32_t value;
};

class ErrorInsertionCount : public testing::TestWithParam<CountCase> {};

// Counts are unsigned 32-bit: what lies above 2^31 stays as typed, the range ends are kept.
TEST_P(ErrorInsertionCount, IsReadAsUnsignedWithinOneToMax)
{
    EXPECT_EQ(ErrorInsertionValues::parseCount(GetParam().text), GetParam().value) << GetParam().text;
}

// Text past 4294967295, one above or twenty digits, saturates at 4294967295; "0" and the empty
// text give 1, the lower end; leading zeros are read away, so "000042" gives 42.
INSTANTIATE_TEST_SUITE_P(Texts, ErrorInsertionCount,
                         testing::Values(CountCase{"1000000", 1'000'000}, CountCase{"2147483648", 2'147'483'648u},
                                         CountCase{"4294967295", 4'294'967'295u},
                                         CountCase{"4294967296", 4'294'967'295u},
                                         CountCase{"99999999999999999999", 4'294'967'295u}, CountCase{"0", 1},
                                         CountCase{"", 1}, CountCase{"000042", 42}));

// 0 is raised to bit mode and 9 lowered to packet mode, while 2 maps to kModeByte, which lies
// between them.
TEST(ErrorInsertionMode, KeptBetweenBitAndPacket)
{
    EXPECT_EQ(ErrorInsertionValues::clampMode(0), ErrorInsertionValues::kModeBit);
    EXPECT_EQ(ErrorInsertionValues::clampMode(2), ErrorInsertionValues::kModeByte);
    EXPECT_EQ(ErrorInsertionValues::clampMode(9), ErrorInsertionValues::kModePacket);
}

// A spin step on either end, repeated: start stays in 0..99, stop in 1..100, start below stop.
struct SpinCase {
    const char* name;
    int start;
    int stop;
    // True steps the start end, false the stop end; delta is added on each of steps steps.
    bool spinStart;
    int delta;
    int steps;
    int expectedStart;
    int expectedStop;
};

// Makes gtest print the case name rather than the struct's raw bytes.
void PrintTo(const SpinCase& c, std::ostream* os) { *os << c.name; }

class SubRangeSpin : public testing::TestWithParam<SpinCase> {};

TEST_P(SubRangeSpin, PushesTheOtherEnd)
{
    const SpinCase& c = GetParam();
    SubRange range(c.start, c.stop);
    for (int i = 0; i < c.steps; ++i) {
        if (c.spinStart)
            range.setStart(range.start() + c.delta);
        else
            range.setStop(range.stop() + c.delta);
        // Checked after every step, so a case fails at the first step that lets start reach stop.
        ASSERT_LT(range.start(), range.stop());
    }
    EXPECT_EQ(range.start(), c.expectedStart);
    EXPECT_EQ(range.stop(), c.expectedStop);
}

// Traced for StartUpMeetsStop: start 10, stop 20, 15 steps up; each step that would bring start
// onto stop pushes stop one above it, so start ends at 25 and stop at 26. StartDownStopsAtZero
// only floors start at 0 and leaves stop at 20.
INSTANTIATE_TEST_SUITE_P(
    Steps, SubRangeSpin,
    testing::Values(SpinCase{"StartUpTo99PushesStopTo100", 25, 75, true, 1, 200, 99, 100},
                    SpinCase{"StopDownTo1PushesStartTo0", 25, 75, false, -1, 200, 0, 1},
                    SpinCase{"StartUpMeetsStop", 10, 20, true, 1, 15, 25, 26},
                    SpinCase{"StartDownStopsAtZero", 5, 20, true, -1, 10, 0, 20},
                    SpinCase{"StopUpStopsAtHundred", 5, 95, false, 1, 10, 5, 100}),
    [](const testing::TestParamInfo<SpinCase>& caseInfo) { return caseInfo.param.name; });

// Permille is the percent times ten, so 99 and 100 give 990 and 1000; reset returns 0..100.
TEST(SubRange, NarrowestIsNinetyNineToHundredAndResetIsTheWholeFile)
{
    SubRange range(99, 100);
    EXPECT_EQ(range.startPermille(), 990);
    EXPECT_EQ(range.stopPermille(), 1000);
    range.reset();
    EXPECT_EQ(range.start(), 0);
    EXPECT_EQ(range.stop(), 100);
}

// An inverted pair keeps start (500 gives 50) and pushes stop to 51; values outside 0..1000 are
// clamped to the ends.
TEST(SubRange, FromPermilleClampsAndKeepsStartBelowStop)
{
    const SubRange inverted = SubRange::fromPermille(500, 200);
    EXPECT_EQ(inverted.start(), 50);
    EXPECT_EQ(inverted.stop(), 51);
    const SubRange outside = SubRange::fromPermille(-100, 5000);
    EXPECT_EQ(outside.start(), 0);
    EXPECT_EQ(outside.stop(), 100);
    EXPECT_EQ(SubRange::fromPermille(250, 750).startPermille(), 250);
}

// Sets the process's time zone for the test's lifetime: the conversions must not depend on it.
class TimeZone {
public:
    // Remembers the old TZ, or that none was set, so the destructor can put back exactly that.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_saved = old;
        else
            m_hadNone = true;
        // Overwrites TZ; tzset makes the C library's local-time functions read the new rule.
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the saved value or removes TZ again, then tzset so later tests see the old zone.
    ~TimeZone()
    {
        if (m_hadNone)
            unsetenv("TZ");
        else
            setenv("TZ", m_saved.c_str(), 1);
        tzset();
    }

private:
    std::string m_saved;
    bool m_hadNone = false;
};

// 2020-09-13 12:26:40 UTC.
constexpr std::int64_t kNow = 1'600'000'000;

// The parameter is a POSIX TZ rule string.
class TotTdtInZone : public testing::TestWithParam<const char*> {};

TEST_P(TotTdtInZone, CalendarIsUtcWhateverTheZone)
{
    TimeZone zone(GetParam());
    EXPECT_EQ(TotTdtStartTime::toCalendar(kNow), (CalendarTime{2020, 9, 13, 12, 26, 40}));
    EXPECT_EQ(TotTdtStartTime::toSeconds(CalendarTime{2020, 9, 13, 12, 26, 40}), kNow);
}

// What the pickers show for a given time comes back as the same offset: exact to the second, also
// across a daylight-saving change of the local zone (2021-03-28 in Europe).
TEST_P(TotTdtInZone, GivenTimeRoundTrips)
{
    TimeZone zone(GetParam());
    // 17 020 800 s is 197 days from kNow, which lands after the European change of 2021-03-28; 200
    // 000 000 s is several years ahead.
    for (std::int64_t offset : {std::int64_t{0}, std::int64_t{86'400}, std::int64_t{-3'600}, std::int64_t{17'020'800},
                                std::int64_t{200'000'000}}) {
        // File time 0 is ignored in given-time mode; the picker shows kNow plus the offset, and
        // reading that calendar back must give the offset unchanged.
        const std::int64_t shown = TotTdtStartTime::shownTime(TotTdtStartTime::kModeGivenTime, 0, kNow, offset);
        const CalendarTime picked = TotTdtStartTime::toCalendar(shown);
        EXPECT_EQ(TotTdtStartTime::offsetFor(TotTdtStartTime::kModeGivenTime, picked, kNow), offset) << offset;
    }
}

// POSIX zone rules, so that the test needs no time zone database.
INSTANTIATE_TEST_SUITE_P(Zones, TotTdtInZone,
                         testing::Values("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30"),
                         [](const testing::TestParamInfo<const char*>& zoneInfo) {
                             // Test names may hold only letters, digits and underscores: the rule
                             // up to its first comma is kept with its other characters dropped, so
                             // "IST-5:30" becomes "IST530".
                             std::string name;
                             for (const char* c = zoneInfo.param; *c && *c != ','; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

TEST(TotTdtStartTime, TomorrowIsADayAheadAndTheOtherModesGiveNoOffset)
{
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    CalendarTime tomorrow = TotTdtStartTime::toCalendar(kNow);
    // One calendar day later: in CET on 2020-09-14 no clock change falls between, so the
    // given-time offset is exactly 86 400 s.
    tomorrow.day += 1;
    EXPECT_EQ(TotTdtStartTime::offsetFor(TotTdtStartTime::kModeGivenTime, tomorrow, kNow), 86'400);
    EXPECT_EQ(TotTdtStartTime::offsetFor(TotTdtStartTime::kModeCurrentTime, tomorrow, kNow), 0);
    EXPECT_EQ(TotTdtStartTime::offsetFor(TotTdtStartTime::kModeFileTime, tomorrow, kNow), 0);
}

// File-time mode shows the file's own time, the other modes kNow plus the offset; clampMode brings
// 7 down to given time and -1 up to file time.
TEST(TotTdtStartTime, PickersShowTheFileTimeInModeZeroElseNowPlusOffset)
{
    EXPECT_EQ(TotTdtStartTime::shownTime(TotTdtStartTime::kModeFileTime, 1'234, kNow, 50), 1'234);
    EXPECT_EQ(TotTdtStartTime::shownTime(TotTdtStartTime::kModeCurrentTime, 1'234, kNow, 50), kNow + 50);
    EXPECT_EQ(TotTdtStartTime::shownTime(TotTdtStartTime::kModeGivenTime, 1'234, kNow, -50), kNow - 50);
    EXPECT_EQ(TotTdtStartTime::clampMode(7), TotTdtStartTime::kModeGivenTime);
    EXPECT_EQ(TotTdtStartTime::clampMode(-1), TotTdtStartTime::kModeFileTime);
}

}  // namespace
