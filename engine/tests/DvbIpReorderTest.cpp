// The receiver's reordering: datagrams put back in number order across the 16-bit wrap, and the
// counts of what the network did to them, for arrival patterns built so that the right answer is
// known from how they were built.

#include "engine/DvbIpReorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zem::engine::DvbIpReorder;
using zem::engine::DvbIpReorderCounters;

// The numbers a sender would send, then the changes the network makes to the arrival order.
struct Injection {
    const char* name;
    std::uint16_t first;  // number of the first datagram sent
    int count;            // datagrams sent
    std::vector<int> lost;                       // positions never arriving
    std::vector<int> duplicated;                 // positions arriving twice in a row
    std::vector<int> swappedWithNext;            // positions arriving after their successor
    std::vector<std::pair<int, int>> delayed;    // position, arrivals it comes later by
    DvbIpReorderCounters expected;               // delivered counted by the test
};

struct Arrival {
    std::uint16_t number;
    int position;
};

bool contains(const std::vector<int>& list, int value)
{
    for (const int v : list)
        if (v == value)
            return true;
    return false;
}

std::vector<Arrival> arrivals(const Injection& c)
{
    std::vector<Arrival> order;
    for (int i = 0; i < c.count; ++i) {
        if (contains(c.lost, i))
            continue;
        order.push_back({static_cast<std::uint16_t>(c.first + i), i});
        if (contains(c.duplicated, i))
            order.push_back({static_cast<std::uint16_t>(c.first + i), i});
    }
    for (const int position : c.swappedWithNext)
        for (std::size_t k = 0; k + 1 < order.size(); ++k)
            if (order[k].position == position) {
                std::swap(order[k], order[k + 1]);
                break;
            }
    for (const auto& [position, by] : c.delayed)
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k].position == position) {
                const Arrival moved = order[k];
                order.erase(order.begin() + static_cast<long>(k));
                order.insert(order.begin() + static_cast<long>(std::min(order.size(), k + static_cast<std::size_t>(by))), moved);
                break;
            }
    return order;
}

class DvbIpReorderInjection : public testing::TestWithParam<Injection> {};

TEST_P(DvbIpReorderInjection, PutsInOrderAndCountsWhatWasDone)
{
    const Injection& c = GetParam();
    DvbIpReorder reorder;
    std::vector<int> out;  // positions handed on
    for (const Arrival& a : arrivals(c)) {
        reorder.arrive(a.number, a.position);
        for (int h = reorder.next(false); h >= 0; h = reorder.next(false))
            out.push_back(h);
    }
    for (int h = reorder.next(true); h >= 0; h = reorder.next(true))
        out.push_back(h);

    // Every position that arrived in time, once, ascending; the late ones not at all.
    std::vector<int> expected;
    for (int i = 0; i < c.count; ++i) {
        bool late = false;
        for (const auto& [position, by] : c.delayed)
            late = late || (position == i && by > static_cast<int>(DvbIpReorder::kWindow) + 1);
        if (!contains(c.lost, i) && !late)
            expected.push_back(i);
    }
    EXPECT_EQ(out, expected);
    const DvbIpReorderCounters& n = reorder.counters();
    EXPECT_EQ(n.delivered, expected.size());
    EXPECT_EQ(n.lost, c.expected.lost);
    EXPECT_EQ(n.duplicates, c.expected.duplicates);
    EXPECT_EQ(n.late, c.expected.late);
    EXPECT_EQ(n.reordered, c.expected.reordered);
    EXPECT_EQ(n.resyncs, 0u);
}

DvbIpReorderCounters counts(std::uint64_t lost, std::uint64_t duplicates, std::uint64_t late, std::uint64_t reordered)
{
    DvbIpReorderCounters n;
    n.lost = lost;
    n.duplicates = duplicates;
    n.late = late;
    n.reordered = reordered;
    return n;
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, DvbIpReorderInjection,
    testing::Values(
        Injection{"InOrder", 1000, 300, {}, {}, {}, {}, counts(0, 0, 0, 0)},
        Injection{"OneThreeTwo", 1, 200, {}, {}, {1}, {}, counts(0, 0, 0, 1)},
        Injection{"Duplicates", 7, 200, {}, {0, 10, 150}, {}, {}, counts(0, 3, 0, 0)},
        Injection{"Losses", 7, 200, {5, 6, 7, 120}, {}, {}, {}, counts(4, 0, 0, 0)},
        // Held back by 30 arrivals: still inside the window, put back in place.
        Injection{"DelayedWithinWindow", 500, 300, {}, {}, {}, {{40, 30}}, counts(0, 0, 0, 1)},
        // Held back by 80 arrivals: given up first, then dropped as late when it comes.
        Injection{"DelayedPastWindow", 500, 300, {}, {}, {}, {{40, 80}}, counts(1, 0, 1, 0)},
        // Around the wrap every change at once: numbers 65436 .. 65535, 0 .. 199.
        Injection{"AcrossTheWrap", 65436, 300, {98, 101, 102}, {99, 100, 250}, {97, 103, 150}, {{95, 20}, {60, 90}},
                  counts(4, 3, 1, 4)},
        // The first datagrams arrive shuffled: the lowest of the first window comes out first.
        Injection{"ShuffledStart", 65530, 120, {}, {}, {0, 2}, {{5, 10}}, counts(0, 0, 0, 3)},
        // Five in a row held back together past the window: late ones, not a new run.
        Injection{"DelayedBurstPastWindow", 500, 300, {}, {}, {}, {{40, 80}, {41, 80}, {42, 80}, {43, 80}, {44, 80}},
                  counts(5, 0, 5, 0)}),
    [](const testing::TestParamInfo<Injection>& param) { return std::string(param.param.name); });

// A sender that starts again: run A, then run B, each of `count` datagrams in order.
struct Restart {
    const char* name;
    std::uint16_t firstA;
    std::uint32_t sourceA;
    std::uint16_t firstB;
    std::uint32_t sourceB;
    int count;
    std::uint64_t lost;
    std::uint64_t resyncs;
};

class DvbIpReorderRestart : public testing::TestWithParam<Restart> {};

TEST_P(DvbIpReorderRestart, TheNewRunFollowsTheOldOne)
{
    const Restart& c = GetParam();
    DvbIpReorder reorder;
    std::vector<int> out;
    std::vector<int> dropped;
    auto collect = [&](bool drain) {
        for (int h = reorder.next(drain); h >= 0; h = reorder.next(drain))
            out.push_back(h);
        for (int h = reorder.takeDropped(); h >= 0; h = reorder.takeDropped())
            dropped.push_back(h);
    };
    for (int i = 0; i < 2 * c.count; ++i) {
        const bool first = i < c.count;
        const auto number = static_cast<std::uint16_t>((first ? c.firstA : c.firstB) + i % c.count);
        EXPECT_EQ(reorder.arrive(number, i, first ? c.sourceA : c.sourceB), DvbIpReorder::Arrival::Kept) << i;
        collect(false);
    }
    collect(true);
    std::vector<int> expected(static_cast<std::size_t>(2 * c.count));
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<int>(i);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(dropped.empty());
    const DvbIpReorderCounters& n = reorder.counters();
    EXPECT_EQ(n.late, 0u);
    EXPECT_EQ(n.lost, c.lost);
    EXPECT_EQ(n.resyncs, c.resyncs);
    EXPECT_EQ(n.duplicates, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DvbIpReorderRestart,
    testing::Values(
        // Started again with its numbers far behind: every one of them late until they caught up.
        Restart{"SameSourceFarBehind", 25000, 9, 5000, 9, 1000, 0, 1},
        Restart{"SameSourceBehindAcrossTheWrap", 65400, 9, 65000, 9, 300, 0, 1},
        Restart{"NewSourceBehind", 30000, 1, 10000, 2, 300, 0, 1},
        Restart{"NewSourceAhead", 10000, 1, 40000, 2, 300, 0, 1},
        // A new source whose numbers carry on close to the old ones is a new run all the same.
        Restart{"NewSourceCloseBy", 1000, 1, 1290, 2, 300, 0, 1},
        Restart{"NewSourceWithTheSameNumbers", 1000, 1, 1000, 2, 300, 0, 1},
        // Far ahead with the same source is a gap: the numbers between are lost.
        Restart{"SameSourceFarAhead", 5000, 9, 25000, 9, 300, 25000 - 5300, 0},
        // The end of the stream comes before a whole run could be seen: two are enough then.
        Restart{"NewSourceOfThreeAtTheEnd", 30000, 1, 10000, 2, 3, 0, 1}),
    [](const testing::TestParamInfo<Restart>& param) { return std::string(param.param.name); });

TEST(DvbIpReorder, HandsNothingOnWhileTheWindowIsNotFull)
{
    DvbIpReorder reorder;
    for (int i = 0; i < static_cast<int>(DvbIpReorder::kWindow); ++i) {
        reorder.arrive(static_cast<std::uint16_t>(50 - i), i);
        EXPECT_EQ(reorder.next(false), -1);
    }
    reorder.arrive(100, 99);
    EXPECT_EQ(reorder.next(false), static_cast<int>(DvbIpReorder::kWindow) - 1);  // number 1
    EXPECT_EQ(reorder.next(false), -1);
}

TEST(DvbIpReorder, ClearForgetsNumbersAndCounters)
{
    DvbIpReorder reorder;
    for (int i = 0; i < 60; ++i)
        reorder.arrive(static_cast<std::uint16_t>(i), i);
    while (reorder.next(true) >= 0) {
    }
    reorder.clear();
    EXPECT_EQ(reorder.arrive(3, 0), DvbIpReorder::Arrival::Kept);  // neither duplicate nor late
    EXPECT_EQ(reorder.counters().delivered, 0u);
    EXPECT_EQ(reorder.next(true), 0);
}

}  // namespace
