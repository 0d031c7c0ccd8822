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
        Injection{"ShuffledStart", 65530, 120, {}, {}, {0, 2}, {{5, 10}}, counts(0, 0, 0, 3)}),
    [](const testing::TestParamInfo<Injection>& param) { return std::string(param.param.name); });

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
