/*
 * Checks RingBuffer, a byte ring that keeps one slot empty, so a ring of 16 holds at most 15
 * bytes. The tests exercise all-or-nothing appends, appends that push out old bytes (one byte at a
 * time or in whole units), reads and peeks that wrap past the end of the storage, skips, and
 * reset. Each test builds its own 16- or 32-byte ring and traces exact read and write indexes and
 * fill levels through a short sequence of calls.
 */
#include "RingBuffer.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace qvusb {
namespace {

// Fills with consecutive values from first, wrapping after 255; for example bytes(3, 254) gives
// 254, 255, 0.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> data(count);
    std::iota(data.begin(), data.end(), first);
    return data;
}

TEST(RingBuffer, KeepsOneByteFreeSoExactlyFreeSpaceFitsAndOneMoreDoesNot)
{
    RingBuffer ring(16);
    // One of the 16 slots always stays empty, so equal read and write indexes can only mean empty,
    // as the skip test checks at its end.
    EXPECT_EQ(ring.freeSpace(), 15u);
    const auto data = bytes(16);
    // A block too big for the free space is refused whole, not cut to fit.
    EXPECT_FALSE(ring.appendIfFits(data.data(), 16));
    EXPECT_EQ(ring.fill(), 0u);
    EXPECT_TRUE(ring.appendIfFits(data.data(), 10));
    // With 10 held only 5 bytes are free, so 6 is one too many.
    EXPECT_FALSE(ring.appendIfFits(data.data(), 6));
    EXPECT_EQ(ring.fill(), 10u) << "a refused block must leave nothing behind";
    EXPECT_TRUE(ring.appendIfFits(data.data(), 5));
    EXPECT_EQ(ring.fill(), 15u);
    EXPECT_EQ(ring.freeSpace(), 0u);
}

TEST(RingBuffer, WrapsAroundTheEndOnAppendAndTake)
{
    RingBuffer ring(16);
    const auto first = bytes(12);
    ASSERT_TRUE(ring.appendIfFits(first.data(), first.size()));
    std::vector<std::uint8_t> out(16);
    ASSERT_EQ(ring.take(out.data(), 10), 10u);
    const auto second = bytes(10, 100); // occupies indexes 12..15 and 0..5
    ASSERT_TRUE(ring.appendIfFits(second.data(), second.size()));
    // The write index goes 12 + 10 = 22, which wraps to 22 - 16 = 6.
    EXPECT_EQ(ring.writeIndex(), 6u);
    EXPECT_EQ(ring.fill(), 12u);
    // Asking for 16 gets only the 12 held: 10 and 11 from the first block, read from index 10,
    // then all ten of the second across the wrap.
    ASSERT_EQ(ring.take(out.data(), 16), 12u);
    const std::vector<std::uint8_t> expected{10, 11, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 12), expected);
    EXPECT_EQ(ring.fill(), 0u);
}

TEST(RingBuffer, TakeReturnsAtMostWhatIsHeld)
{
    RingBuffer ring(16);
    std::vector<std::uint8_t> out(8, 0xAA);
    // An empty ring gives 0 and leaves the output untouched.
    EXPECT_EQ(ring.take(out.data(), out.size()), 0u);
    const auto data = bytes(3);
    ring.appendIfFits(data.data(), data.size());
    EXPECT_EQ(ring.take(out.data(), out.size()), 3u);
    EXPECT_EQ(out[3], 0xAA) << "bytes past the count are not written";
}

TEST(RingBuffer, PeekLeavesTheBytesUntilSkipDropsThemAcrossTheWrap)
{
    RingBuffer ring(16);
    const auto first = bytes(12);
    ASSERT_TRUE(ring.appendIfFits(first.data(), first.size()));
    std::vector<std::uint8_t> out(16);
    ASSERT_EQ(ring.take(out.data(), 10), 10u);
    const auto second = bytes(10, 100); // wraps: indexes 12..15 and 0..5
    ASSERT_TRUE(ring.appendIfFits(second.data(), second.size()));

    std::vector<std::uint8_t> seen(16, 0xAA);
    ASSERT_EQ(ring.peek(seen.data(), 8), 8u);
    ASSERT_EQ(ring.peek(out.data(), 8), 8u);
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{10, 11, 100, 101, 102, 103, 104, 105, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                               0xAA, 0xAA, 0xAA}));
    EXPECT_TRUE(std::equal(seen.begin(), seen.begin() + 8, out.begin())) << "a peek takes nothing away";
    EXPECT_EQ(ring.fill(), 12u);

    // Drops 10, 11, 100, 101 and 102, so the next take starts at 103.
    ring.skip(5);
    EXPECT_EQ(ring.fill(), 7u);
    ASSERT_EQ(ring.take(out.data(), 2), 2u);
    EXPECT_EQ(out[0], 103);
    // A skip larger than the fill is clamped to the fill.
    ring.skip(100);
    EXPECT_EQ(ring.fill(), 0u) << "skip drops at most what is held";
    EXPECT_EQ(ring.readIndex(), ring.writeIndex());
}

TEST(RingBuffer, OverwriteDropsOldestAndMovesReadIndexJustPastWriteIndex)
{
    RingBuffer ring(16);
    const auto first = bytes(10);
    ring.appendIfFits(first.data(), first.size());
    const auto second = bytes(8, 50);
    // 10 held plus 8 new makes 18 against room for 15, so the 3 oldest bytes go; the return value
    // is that count.
    EXPECT_EQ(ring.appendOverwriting(second.data(), second.size()), 3u);
    EXPECT_EQ(ring.fill(), 15u);
    EXPECT_EQ(ring.readIndex(), (ring.writeIndex() + 1) % 16);
    std::vector<std::uint8_t> out(15);
    ASSERT_EQ(ring.take(out.data(), out.size()), 15u);
    EXPECT_EQ(out.front(), 3u) << "the three oldest bytes are gone";
    EXPECT_EQ(out.back(), 57u);
}

TEST(RingBuffer, OverwriteInUnitsDropsWholeUnitsOfOldData)
{
    RingBuffer ring(32);
    const auto first = bytes(24); // three units of 8
    ring.appendIfFits(first.data(), first.size());
    const auto second = bytes(8, 100); // exceeds the free space (7) by one byte
    // Only 1 byte is missing, but with a unit of 8 a whole unit goes: 8 bytes dropped, fill 24 - 8
    // + 8 = 24.
    EXPECT_EQ(ring.appendOverwriting(second.data(), second.size(), 8), 8u);
    EXPECT_EQ(ring.fill(), 24u);
    std::vector<std::uint8_t> out(24);
    ring.take(out.data(), out.size());
    EXPECT_EQ(out[0], 8u) << "the reader continues at a unit boundary";
    EXPECT_EQ(out[16], 100u);
}

TEST(RingBuffer, BlockOfRingSizeOrMoreIsIgnored)
{
    RingBuffer ring(16);
    const auto data = bytes(16);
    ring.appendIfFits(data.data(), 4);
    // A 16-byte block can never fit in a 16-byte ring, even an empty one, so it is ignored and the
    // 4 bytes already held stay.
    EXPECT_EQ(ring.appendOverwriting(data.data(), 16), 0u);
    EXPECT_EQ(ring.fill(), 4u);
}

TEST(RingBuffer, ResetEmptiesAndRewinds)
{
    RingBuffer ring(16);
    const auto data = bytes(9);
    ring.appendIfFits(data.data(), data.size());
    ring.reset();
    EXPECT_EQ(ring.fill(), 0u);
    EXPECT_EQ(ring.readIndex(), 0u);
    EXPECT_EQ(ring.writeIndex(), 0u);
}

} // namespace
} // namespace qvusb
