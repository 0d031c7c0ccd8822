// The recording's file, its numbered loop names and its limits: the parts of the recording
// engine that need no board.
#include "engine/BlockBuffer.h"
#include "engine/RecordFileName.h"
#include "engine/RecordFileWriter.h"
#include "engine/RecordLimit.h"

#include "streamlens/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <numeric>

namespace zem::engine {
namespace {

using streamlens::test::Bytes;
using streamlens::test::readFile;
using streamlens::test::TempDir;

// Each byte depends on its absolute offset in the stream, so a block that is dropped, repeated or
// reordered changes the file. The /251 term keeps the pattern from repeating every 256 bytes:
// offset 1 gives 7, while offset 251 gives (1757 + 1) mod 256 = 222.
Bytes countingBytes(std::size_t length, std::size_t start)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((start + i) * 7 + (start + i) / 251);
    return bytes;
}

// Blocks of odd lengths, as a device whose transfers come back short delivers them, written the
// way the capture thread does: held-back bytes first, the block behind them.
TEST(RecordFileWriter, WritesEveryByteInOrderWhateverTheBlockLengths)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> blocks;
        unsigned packetSize;
        std::string directory; // empty: a directory on the disk of the temporary files
    };
    // The lengths mix whole, short and odd transfers. A packet size of 0 means no packet trimming.
    // The empty list records nothing and must leave an empty file.
    const std::vector<Case> cases = {
        {"whole transfers", {65536, 65536, 131072}, 188, ""},
        {"short transfers", {512, 1000, 3, 70000, 4095, 1}, 188, ""},
        {"demo board", {512, 1024, 4608}, 204, ""},
        {"plain bytes", {100, 7, 65536 + 13}, 0, ""},
        {"tmpfs", {1000, 65536 + 5, 3}, 188, "/dev/shm"},
        {"nothing", {}, 188, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that needs a directory missing on this machine is skipped rather than failed.
        if (!c.directory.empty() && !streamlens::test::fileExists(c.directory))
            continue;
        TempDir temp;
        // The process id keeps two runs that share /dev/shm from writing the same file.
        const std::string path = (c.directory.empty() ? temp.path() : c.directory) + "/rec-writer-" +
                                 std::to_string(::getpid()) + ".ts";
        int error = -1;
        auto writer = RecordFileWriter::create(path, error);
        ASSERT_NE(writer, nullptr) << std::strerror(error);
        writer->setPacketSize(c.packetSize);
        BlockBuffer buffer(writer->alignment());
        Bytes sent;
        for (const std::size_t length : c.blocks) {
            // `placeHeldBack` puts the bytes held back from the last write at the front of the
            // block area and returns where the new data goes. The length to write is therefore
            // those bytes plus the new block.
            std::uint8_t* block = writer->placeHeldBack(buffer.blockArea());
            const Bytes data = countingBytes(length, sent.size());
            std::copy(data.begin(), data.end(), block);
            sent.insert(sent.end(), data.begin(), data.end());
            ASSERT_TRUE(writer->write(buffer.blockArea(), static_cast<std::size_t>(block - buffer.blockArea()) + length));
            // What is not in the file yet is held back, less than a unit of it.
            EXPECT_EQ(writer->bytesWritten() + writer->heldBack(), sent.size());
            EXPECT_LT(writer->heldBack(), writer->alignment());
            // While the recording runs, the file grows only in whole alignment units.
            EXPECT_EQ(writer->bytesWritten() % writer->alignment(), 0u);
        }
        ASSERT_TRUE(writer->close());
        // `close` trims the file to whole packets. For example, the short transfers total 75,611
        // bytes, and at 188 bytes that is 402 packets, or 75,576 bytes, with 35 dropped.
        const std::size_t whole = c.packetSize ? sent.size() / c.packetSize * c.packetSize : sent.size();
        const Bytes file = readFile(path);
        EXPECT_EQ(writer->bytesWritten(), file.size());
        ASSERT_EQ(file.size(), whole);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), sent.begin()));
        // On tmpfs the writer is expected to fall back to writes that are not direct.
        if (c.directory == "/dev/shm") {
            EXPECT_FALSE(writer->isDirect());
        }
        std::remove(path.c_str());
    }
}

// A failed write must leave the writer failed, with `errorCode` set, and must not count any bytes
// as written.
TEST(RecordFileWriter, AFailedWriteIsReportedAndCountsNothing)
{
    // Every write to /dev/full fails as a full disk does.
    int error = -1;
    auto writer = RecordFileWriter::create("/dev/full", error);
    ASSERT_NE(writer, nullptr) << std::strerror(error);
    BlockBuffer buffer(writer->alignment());
    std::uint8_t* block = writer->placeHeldBack(buffer.blockArea());
    // 65,536 bytes are filled but only 65,536 are passed to `write`, so any held-back count is
    // zero here.
    std::fill_n(block, 65536, 0x47);
    EXPECT_FALSE(writer->write(buffer.blockArea(), 65536));
    EXPECT_TRUE(writer->failed());
    EXPECT_EQ(writer->errorCode(), ENOSPC);
    EXPECT_EQ(writer->bytesWritten(), 0u);
    // Nothing more is taken once a write failed, and the close says so too.
    EXPECT_FALSE(writer->write(buffer.blockArea(), 512));
    EXPECT_FALSE(writer->close());
}

TEST(RecordFileWriter, AFileThatCannotBeCreatedSaysWhy)
{
    TempDir temp;
    // `error` starts at 0, so a match shows that `create` set it.
    int error = 0;
    EXPECT_EQ(RecordFileWriter::create(temp.path("missing/rec.ts"), error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // The temporary directory itself is not a file that can be created.
    EXPECT_EQ(RecordFileWriter::create(temp.path(), error), nullptr);
    EXPECT_EQ(error, EISDIR);
}

TEST(RecordFileWriter, AnOldFileOfTheNameIsReplaced)
{
    TempDir temp;
    const std::string path = temp.path("rec.ts");
    // The old file holds 100,000 bytes. Creating the writer must truncate it, so closing without
    // writing leaves it empty.
    streamlens::test::writeFile(path, Bytes(100000, 0xAA));
    int error = 0;
    auto writer = RecordFileWriter::create(path, error);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->close());
    EXPECT_TRUE(readFile(path).empty());
}

TEST(LoopFileName, NumbersTheLastPathComponentOnly)
{
    struct Case {
        const char* path;
        int index;
        const char* name;
    };
    // The number goes before the last dot of the last path component. Dots in directory names are
    // ignored, a leading dot is part of the name, and an index of −1 leaves the path unchanged.
    const Case cases[] = {
        {"rec.ts", 2, "rec-2.ts"},
        {"rec.ts", -1, "rec.ts"},
        {"/data/v1.2/rec", 0, "/data/v1.2/rec-0"},
        {"/data/v1.2/rec.ts", 1, "/data/v1.2/rec-1.ts"},
        {"/data/rec", 3, "/data/rec-3"},
        {"/data/.hidden", 0, "/data/.hidden-0"},
        {"/data/a.b.ts", 1, "/data/a.b-1.ts"},
        {"rec.", 4, "rec-4."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopFileName(c.path, c.index), c.name) << c.path << " " << c.index;
}

TEST(RecordLimit, PassesBeyondTheSizeOrTimeAndWhenTheCarrierGoes)
{
    constexpr std::uint64_t kMiB = RecordLimit::kMiB;
    struct Case {
        RecordLimitKind kind;
        std::uint32_t size;
        std::uint64_t tenths;
        std::uint64_t bytes;
        bool carrier;
        int percent;
        bool passed;
    };
    // MBytes limits look only at bytes, and Seconds limits only at tenths. `percent` is capped at
    // 100. A limit passes only when it is exceeded, not when it is reached. Once bytes have been
    // written, losing the carrier passes the limit whatever the progress.
    const Case cases[] = {
        {RecordLimitKind::MBytes, 0, 0, kMiB, true, 100, false}, // size 0 records 1 MiB
        {RecordLimitKind::MBytes, 0, 0, kMiB + 1, true, 100, true},
        {RecordLimitKind::MBytes, 4, 999, kMiB, true, 25, false},
        {RecordLimitKind::MBytes, 4, 0, 5 * kMiB, true, 100, true},
        {RecordLimitKind::Seconds, 10, 50, 0, true, 50, false},
        {RecordLimitKind::Seconds, 10, 100, 0, true, 100, false},
        {RecordLimitKind::Seconds, 10, 101, 0, true, 100, true},
        {RecordLimitKind::Seconds, 0, 11, 0, true, 100, true}, // size 0 counts as 1
        {RecordLimitKind::Seconds, 10, 5, 0, false, 5, false},  // no carrier, nothing written yet
        {RecordLimitKind::Seconds, 10, 5, 1, false, 5, true},   // no carrier once bytes were written
    };
    for (const Case& c : cases) {
        // A size of 10 seconds is 100 tenths, so 50 tenths reports 50%. A size of 4 MiB with 1 MiB
        // written reports 25%.
        const RecordProgress progress = RecordLimit(c.kind, c.size).check(c.tenths, c.bytes, c.carrier);
        EXPECT_EQ(progress.percent, c.percent) << c.size << " " << c.tenths << " " << c.bytes;
        EXPECT_EQ(progress.passed, c.passed) << c.size << " " << c.tenths << " " << c.bytes;
    }
}

TEST(LoopFileIndex, GoesRoundTheCountKeptInOneToAHundred)
{
    struct Case {
        int count;
        std::vector<int> indexes; // after restart, then after each advance
    };
    // The count is clamped into 1..100. A count below 1 becomes 1, and 500 becomes 100.
    const Case cases[] = {
        {3, {0, 1, 2, 0, 1}},
        {1, {0, 0, 0}},
        {0, {0, 0}},    // a stored 0 would never wrap: it is 1
        {-5, {0, 0}},
        {500, {0, 1}},
    };
    for (const Case& c : cases) {
        LoopFileIndex index(c.count);
        EXPECT_GE(index.count(), 1);
        EXPECT_LE(index.count(), 100);
        // `restart` sets the index to 0. Each `advance` returns the next index modulo the count.
        index.restart();
        std::vector<int> seen{index.current()};
        while (seen.size() < c.indexes.size())
            seen.push_back(index.advance());
        EXPECT_EQ(seen, c.indexes) << c.count;
    }
    // A count of 500 is clamped to the upper bound of 100.
    EXPECT_EQ(LoopFileIndex(500).count(), 100);
}

} // namespace
} // namespace zem::engine
