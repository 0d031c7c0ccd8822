#include "engine/Fifo.h"

#include "engine/DiagnosticTrace.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using zem::engine::CFifo;

constexpr const char* kFullTrace = "*****ERROR Fifo Full\n";

// The byte at position p of an endless stream of little-endian 32-bit counting words: unique over
// 16 GiB, so a lost, doubled or swapped block shows up as a wrong byte.
std::uint8_t patternByte(std::uint64_t p)
{
    return static_cast<std::uint8_t>((p / 4) >> (8 * (p % 4)));
}

void fillPattern(std::vector<std::uint8_t>& out, std::uint64_t from, unsigned length)
{
    out.resize(length);
    for (unsigned i = 0; i < length; ++i)
        out[i] = patternByte(from + i);
}

std::size_t countOccurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// One step of a scripted ring session. Writes put the next bytes of the pattern; reads ask for
// length bytes and must get `result` of them, continuing the pattern where the last read ended.
struct Step {
    enum class Op { Write, Read, Reset } op;
    unsigned length = 0;
    unsigned result = 0; // Write: 1 accepted, 0 refused. Read: bytes returned.
};

Step write(unsigned length, bool accepted)
{
    return {Step::Op::Write, length, accepted ? 1u : 0u};
}
Step read(unsigned length, unsigned got)
{
    return {Step::Op::Read, length, got};
}
Step reset()
{
    return {Step::Op::Reset, 0, 0};
}

struct SessionCase {
    const char* name;
    unsigned size;
    std::vector<Step> steps;
    unsigned used;
    unsigned space;
    std::size_t fullTraces;
};

void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

class FifoSession : public testing::TestWithParam<SessionCase> {};

TEST_P(FifoSession, MovesBytesInOrderAndReportsFill)
{
    const SessionCase& c = GetParam();
    CFifo fifo;
    ASSERT_TRUE(fifo.create(c.size));

    std::uint64_t written = 0;
    std::uint64_t taken = 0;
    std::vector<std::uint8_t> block;
    testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.op) {
        case Step::Op::Write:
            fillPattern(block, written, step.length);
            EXPECT_EQ(fifo.write(block.data(), step.length), step.result == 1);
            if (step.result == 1)
                written += step.length;
            break;
        case Step::Op::Read: {
            std::vector<std::uint8_t> out(step.length + 1, 0xEE);
            unsigned length = step.length;
            EXPECT_TRUE(fifo.read(out.data(), length));
            EXPECT_EQ(length, step.result);
            fillPattern(block, taken, length);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin()));
            EXPECT_EQ(out[length], 0xEE) << "read past the count";
            taken += length;
            break;
        }
        case Step::Op::Reset:
            fifo.reset();
            taken = written;
            break;
        }
    }
    const std::string trace = testing::internal::GetCapturedStdout();

    EXPECT_EQ(fifo.used(), c.used);
    EXPECT_EQ(fifo.space(), c.space);
    EXPECT_EQ(fifo.size(), c.size);
    EXPECT_EQ(countOccurrences(trace, kFullTrace), c.fullTraces);
    EXPECT_EQ(trace.size(), c.fullTraces * std::string(kFullTrace).size()) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Ring, FifoSession,
    testing::Values(
        SessionCase{"EmptyRing", 10, {}, 0, 9, 0}, SessionCase{"NineOfTenAccepted", 10, {write(9, true)}, 9, 0, 0},
        SessionCase{"TenthByteRefused", 10, {write(9, true), write(1, false)}, 9, 0, 1},
        SessionCase{"TenthByteAcceptedAfterARead",
                    10,
                    {write(9, true), write(1, false), read(1, 1), write(1, true), read(9, 9)},
                    0,
                    9,
                    1},
        SessionCase{"LongerThanSizeFailsOnEmptyRingWithoutTrace", 10, {write(11, false)}, 0, 9, 0},
        SessionCase{"WholeSizeNeverFits", 10, {write(10, false)}, 0, 9, 1},
        SessionCase{"EmptyWriteAccepted", 10, {write(0, true)}, 0, 9, 0},
        SessionCase{
            "ReadAcrossTheWrapInOneCall", 10, {write(8, true), read(8, 8), write(6, true), read(6, 6)}, 0, 9, 0},
        SessionCase{"WriteAcrossTheWrapFillsToTheReadIndex",
                    10,
                    {write(7, true), read(5, 5), write(7, true), write(1, false), read(20, 9)},
                    0,
                    9,
                    1},
        SessionCase{"ReadGivesAtMostWhatIsUsed", 10, {write(4, true), read(10, 4), read(3, 0)}, 0, 9, 0},
        SessionCase{"PartlyReadKeepsTheRest", 10, {write(6, true), read(2, 2)}, 4, 5, 0},
        SessionCase{"UsedAfterWrapCountsBothPieces", 10, {write(9, true), read(6, 6), write(4, true)}, 7, 2, 0},
        SessionCase{"ResetEmpties", 10, {write(7, true), reset()}, 0, 9, 0},
        SessionCase{"ResetAfterWrapThenReuse",
                    10,
                    {write(8, true), read(8, 8), write(5, true), reset(), write(9, true), read(9, 9)},
                    0,
                    9,
                    0},
        SessionCase{"SmallestUsefulRing", 2, {write(1, true), write(1, false), read(1, 1), write(1, true)}, 1, 0, 1}),
    [](const testing::TestParamInfo<SessionCase>& caseInfo) { return caseInfo.param.name; });

// The refusal's trace goes to standard error, and to standard output too unless a front whose
// standard output is its result (zemctl) keeps it off there.
TEST(Fifo, FullTraceKeptOffStandardOutputWhenAsked)
{
    CFifo fifo;
    ASSERT_TRUE(fifo.create(4));
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    zem::setDiagnosticTraceOnStandardOutput(false);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fifo.write(bytes, 4));
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string error = testing::internal::GetCapturedStderr();
    zem::setDiagnosticTraceOnStandardOutput(true);
    EXPECT_EQ(output, "");
    EXPECT_EQ(error, kFullTrace);
}

TEST(Fifo, WithoutBufferMovesNothing)
{
    CFifo fifo;
    std::uint8_t byte = 1;
    unsigned length = 1;
    EXPECT_FALSE(fifo.read(&byte, length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(fifo.write(&byte, 1));
    EXPECT_EQ(fifo.size(), 0u);
    EXPECT_EQ(fifo.used(), 0u);
    EXPECT_EQ(fifo.space(), 0u);
}

TEST(Fifo, FailedCreateDropsTheOldBufferAndLeavesSizeZero)
{
    CFifo fifo;
    ASSERT_TRUE(fifo.create(64));
    const std::uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(fifo.write(data, sizeof data));

    EXPECT_FALSE(fifo.create(0));

    EXPECT_EQ(fifo.size(), 0u);
    EXPECT_FALSE(fifo.write(data, 1));
    std::uint8_t out[4] = {};
    unsigned length = sizeof out;
    EXPECT_FALSE(fifo.read(out, length));
    EXPECT_EQ(length, 0u);
}

TEST(Fifo, CreateAgainGivesAnEmptyRingOfTheNewSize)
{
    CFifo fifo;
    ASSERT_TRUE(fifo.create(16));
    const std::uint8_t data[10] = {};
    ASSERT_TRUE(fifo.write(data, sizeof data));

    ASSERT_TRUE(fifo.create(5));
    EXPECT_EQ(fifo.size(), 5u);
    EXPECT_EQ(fifo.used(), 0u);
    EXPECT_EQ(fifo.space(), 4u);
    EXPECT_FALSE(fifo.write(data, 6));
}

TEST(Fifo, FreeReleasesTheBuffer)
{
    CFifo fifo;
    ASSERT_TRUE(fifo.create(16));
    const std::uint8_t data[3] = {7, 8, 9};
    ASSERT_TRUE(fifo.write(data, sizeof data));
    fifo.free();
    EXPECT_EQ(fifo.size(), 0u);
    EXPECT_EQ(fifo.used(), 0u);
    EXPECT_FALSE(fifo.write(data, 1));
}

// A writer that skips the full-ring refusal, as a second producer racing the first would reach
// the copy with less room than it checked for.
class OverwritingFifo : public CFifo {
public:
    using CFifo::writeOverwritingOldest;
};

struct OverwriteCase {
    const char* name;
    unsigned size;
    unsigned before; // pattern bytes in the ring before the overwrite
    unsigned taken;  // of those, read before the overwrite
    unsigned length; // bytes written without the refusal
};

void PrintTo(const OverwriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class FifoOverwrite : public testing::TestWithParam<OverwriteCase> {};

TEST_P(FifoOverwrite, KeepsTheNewestBytesInOrder)
{
    const OverwriteCase& c = GetParam();
    OverwritingFifo fifo;
    ASSERT_TRUE(fifo.create(c.size));
    std::vector<std::uint8_t> block;
    fillPattern(block, 0, c.before);
    ASSERT_TRUE(fifo.write(block.data(), c.before));
    std::vector<std::uint8_t> out(c.size);
    unsigned length = c.taken;
    ASSERT_TRUE(fifo.read(out.data(), length));
    ASSERT_EQ(length, c.taken);

    fillPattern(block, c.before, c.length);
    ASSERT_TRUE(fifo.writeOverwritingOldest(block.data(), c.length));

    // A full ring holding the last size − 1 bytes of the stream.
    const std::uint64_t end = c.before + c.length;
    EXPECT_EQ(fifo.used(), c.size - 1);
    EXPECT_EQ(fifo.space(), 0u);
    length = c.size;
    ASSERT_TRUE(fifo.read(out.data(), length));
    ASSERT_EQ(length, c.size - 1);
    std::vector<std::uint8_t> expected;
    fillPattern(expected, end - length, length);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

INSTANTIATE_TEST_SUITE_P(Ring, FifoOverwrite,
                         testing::Values(OverwriteCase{"FullRingLosesItsOldestThree", 10, 9, 0, 3},
                                         OverwriteCase{"PartlyFreeRingAcrossTheWrap", 10, 8, 3, 6},
                                         OverwriteCase{"BlockAsLongAsTheRing", 10, 4, 1, 10},
                                         OverwriteCase{"WriteEndsExactlyAtTheBufferEnd", 8, 5, 0, 3}),
                         [](const testing::TestParamInfo<OverwriteCase>& caseInfo) { return caseInfo.param.name; });

TEST(Fifo, WriteThatFitsNeverOverwrites)
{
    OverwritingFifo fifo;
    ASSERT_TRUE(fifo.create(10));
    const std::uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(fifo.writeOverwritingOldest(data, 4));
    ASSERT_TRUE(fifo.writeOverwritingOldest(data, 5));
    EXPECT_EQ(fifo.used(), 9u);
    std::uint8_t out[10] = {};
    unsigned length = sizeof out;
    ASSERT_TRUE(fifo.read(out, length));
    ASSERT_EQ(length, 9u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(out[4], 1);
    EXPECT_EQ(out[8], 5);
}

// The forwarders release and re-create their rings at stop and start while their streaming
// thread may be inside write or read. Both operations check the buffer under the ring's mutex, so
// the threads only ever see a whole ring or none; the sanitizer build turns any access to a freed
// buffer into a failure here.
TEST(Fifo, FreeAndCreateWhileBothThreadsRunLeaveTheRingWhole)
{
    // Large blocks keep the threads inside their copies for long, so that free meets them there.
    constexpr unsigned kLargeRing = 1 << 20;
    constexpr unsigned kSmallRing = 1 << 19;
    CFifo fifo;
    ASSERT_TRUE(fifo.create(kLargeRing));
    std::atomic<bool> running{true};
    std::atomic<bool> sawBadFill{false};

    std::thread producer([&] {
        std::vector<std::uint8_t> block(200'000, 0x47);
        while (running) {
            if (fifo.space() >= block.size())
                fifo.write(block.data(), static_cast<unsigned>(block.size()));
            std::this_thread::yield();
        }
    });
    std::thread consumer([&] {
        std::vector<std::uint8_t> out(300'000);
        while (running) {
            unsigned length = static_cast<unsigned>(out.size());
            const bool got = fifo.read(out.data(), length);
            if (got && std::any_of(out.begin(), out.begin() + length, [](std::uint8_t b) { return b != 0x47; }))
                sawBadFill = true;
            if (fifo.used() >= kLargeRing)
                sawBadFill = true;
        }
    });

    bool allCreated = true;
    for (int round = 0; round < 300; ++round) {
        fifo.free();
        std::this_thread::yield();
        allCreated = fifo.create(round % 2 ? kLargeRing : kSmallRing) && allCreated;
    }
    running = false;
    producer.join();
    consumer.join();

    EXPECT_TRUE(allCreated);
    EXPECT_FALSE(sawBadFill);
    EXPECT_LT(fifo.used(), fifo.size());
}

// A producer and a consumer thread move a long counting stream through a small ring with blocks of
// uneven lengths; the consumer must see every byte once and in order. The producer waits for room
// instead of being refused, as the network and forwarder producers do when they retry.
class FifoTwoThreads : public testing::TestWithParam<unsigned> {};

TEST_P(FifoTwoThreads, MoveALargeStreamWithoutLossOrReordering)
{
    constexpr std::uint64_t kStreamBytes = 64ull * 1024 * 1024;
    const unsigned ringSize = GetParam();
    constexpr unsigned kBlockLengths[] = {1, 188, 7, 1316, 4095, 512, 204, 65535, 3, 1024};

    CFifo fifo;
    ASSERT_TRUE(fifo.create(ringSize));
    const unsigned largest = ringSize - 1;
    std::atomic<bool> producerFailed{false};
    std::atomic<bool> consumerGaveUp{false};

    std::thread producer([&] {
        std::vector<std::uint8_t> block;
        std::uint64_t position = 0;
        for (std::size_t turn = 0; position < kStreamBytes; ++turn) {
            unsigned length = std::min(kBlockLengths[turn % std::size(kBlockLengths)], largest);
            length = static_cast<unsigned>(std::min<std::uint64_t>(length, kStreamBytes - position));
            fillPattern(block, position, length);
            while (fifo.space() < length) {
                if (consumerGaveUp)
                    return;
                std::this_thread::yield();
            }
            if (!fifo.write(block.data(), length)) {
                producerFailed = true;
                return;
            }
            position += length;
        }
    });

    std::vector<std::uint8_t> out(ringSize);
    std::uint64_t position = 0;
    std::uint64_t firstWrong = kStreamBytes;
    for (std::size_t turn = 0; position < kStreamBytes && !producerFailed; ++turn) {
        unsigned length = kBlockLengths[(turn + 3) % std::size(kBlockLengths)] % ringSize + 1;
        if (!fifo.read(out.data(), length)) {
            ADD_FAILURE() << "read refused at stream offset " << position;
            consumerGaveUp = true;
            break;
        }
        if (length == 0) {
            std::this_thread::yield();
            continue;
        }
        for (unsigned i = 0; i < length && firstWrong == kStreamBytes; ++i)
            if (out[i] != patternByte(position + i))
                firstWrong = position + i;
        position += length;
    }
    producer.join();

    EXPECT_FALSE(producerFailed);
    EXPECT_EQ(position, kStreamBytes);
    EXPECT_EQ(firstWrong, kStreamBytes) << "first wrong byte at stream offset " << firstWrong;
    EXPECT_EQ(fifo.used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RingSizes, FifoTwoThreads, testing::Values(4096u, 4099u, 65536u));

}  // namespace
