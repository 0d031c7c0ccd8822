/*
 * Checks a per-PID tracker that compares each packet's continuity counter with the last one seen
 * on its PID. When restamping is on, it rewrites the counter in the header in place so that the
 * output runs on without gaps. A repeated counter is accepted only on a packet without payload; a
 * gap, or a repeat with payload, is reported as an error. The check follows the input counters,
 * while the output keeps its own sequence.
 */
#include "streamlens/ContinuityTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using streamlens::ContinuityTracker;
using streamlens::TsHeaderView;

namespace {

struct Packet {
    int cc;
    bool payload;
};

struct TrackCase {
    const char* name;
    bool restamp;
    std::vector<Packet> packets;
    std::vector<bool> errors;  // per packet
    std::vector<int> written;  // the counter each packet leaves with
};

// Builds the fourth header byte: 0x10 means payload only and 0x20 adaptation field only, and the
// low nibble holds the counter. For example, {5, true} gives 0x15.
std::uint8_t header3(Packet p) { return static_cast<std::uint8_t>((p.payload ? 0x10 : 0x20) | p.cc); }

class Tracker : public ::testing::TestWithParam<TrackCase> {};

}  // namespace

TEST_P(Tracker, ChecksAndRewritesCounters)
{
    const TrackCase& c = GetParam();
    ContinuityTracker tracker;
    std::vector<bool> errors;
    std::vector<int> written;
    for (const Packet& p : c.packets) {
        std::uint8_t header[4] = {0x47, 0x01, 0x00, header3(p)};
        errors.push_back(tracker.onPacket(0x100, TsHeaderView(header), c.restamp));
        // The counter is read back after onPacket because onPacket may rewrite it through the view
        // of this array.
        written.push_back(header[3] & 0x0F);
        EXPECT_EQ(header[3] & 0xF0, header3(p) & 0xF0) << "the high bits stay";
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(written, c.written);
}

// In restampWraps, 14 to 3 is a gap and the second 3 with payload is a repeat, so both are errors.
// The output still steps 14, 15, 0 across the wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tracker,
    ::testing::Values(
        TrackCase{"inSequence", false, {{3, true}, {4, true}, {5, true}}, {false, false, false}, {3, 4, 5}},
        TrackCase{"repeatWithoutPayload", false, {{3, true}, {4, true}, {4, false}}, {false, false, false}, {3, 4, 4}},
        TrackCase{"repeatWithPayload", false, {{3, true}, {4, true}, {4, true}}, {false, false, true}, {3, 4, 4}},
        TrackCase{"wrap", false, {{15, true}, {0, true}}, {false, false}, {15, 0}},
        TrackCase{"gap", false, {{1, true}, {3, true}, {4, true}}, {false, true, false}, {1, 3, 4}},
        // Restamped: the output runs on from the first counter whatever the input does; the check
        // still sees the input's jump.
        TrackCase{"restampAcrossAJump", true, {{9, true}, {10, true}, {0, true}, {1, true}},
                  {false, false, true, false}, {9, 10, 11, 12}},
        TrackCase{"restampWithoutPayloadRepeats", true, {{9, true}, {9, false}, {10, true}},
                  {false, false, false}, {9, 9, 10}},
        TrackCase{"restampWraps", true, {{14, true}, {3, true}, {3, true}}, {false, true, true}, {14, 15, 0}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ContinuityTracker, RestampContinuesTheSequenceFollowedWhileOff)
{
    ContinuityTracker tracker;
    std::uint8_t a[4] = {0x47, 0x01, 0x00, 0x17};  // counter 7
    tracker.onPacket(0x100, TsHeaderView(a), false);
    std::uint8_t b[4] = {0x47, 0x01, 0x00, 0x12};  // counter 2: an error, and the output follows it
    EXPECT_TRUE(tracker.onPacket(0x100, TsHeaderView(b), false));
    std::uint8_t c[4] = {0x47, 0x01, 0x00, 0x1C};  // switched on: continues from 2
    // Input 12 after 2 is a gap, so the call returns true. The written counter is 3, one past the
    // 2 that the unrestamped packet before it left in place.
    EXPECT_TRUE(tracker.onPacket(0x100, TsHeaderView(c), true));
    EXPECT_EQ(c[3] & 0x0F, 3);
    // The state keeps the input counter 12, not the 3 that was written.
    EXPECT_EQ(tracker.state(0x100).GetLastContCount(), 12);
}

TEST(ContinuityTracker, PidsAreIndependent)
{
    ContinuityTracker tracker;
    std::uint8_t a[4] = {0x47, 0x01, 0x00, 0x15};
    std::uint8_t b[4] = {0x47, 0x02, 0x00, 0x1A};
    EXPECT_FALSE(tracker.onPacket(0x100, TsHeaderView(a), false));
    EXPECT_FALSE(tracker.onPacket(0x200, TsHeaderView(b), false));
    EXPECT_EQ(tracker.state(0x100).GetLastContCount(), 5);
    EXPECT_EQ(tracker.state(0x200).GetLastContCount(), 10);
    // A const lookup of a PID that was never fed reports IsFirstContCount as 0.
    EXPECT_EQ(std::as_const(tracker).state(0x300).IsFirstContCount(), 0);
}
