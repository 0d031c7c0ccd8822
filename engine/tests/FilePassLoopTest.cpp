#include "streamlens/tests/support/TestFiles.h"

#include "engine/FilePassLoop.h"
#include "engine/PlayFileModel.h"

#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/RecordingViews.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

namespace {

using namespace streamlens::test;
using streamlens::test::RecordingTree;
using zem::engine::FilePassLoop;
using zem::engine::PassSettings;
using zem::engine::PassSink;
using zem::engine::PlayFileModel;

class RecordingSink : public PassSink {
public:
    void restarted(std::uint64_t offset) override { restarts.push_back(offset); }
    bool send(std::uint8_t* data, std::size_t length, std::size_t headroom) override
    {
        ++blocks;
        smallestHeadroom = std::min(smallestHeadroom, headroom);
        bytes.insert(bytes.end(), data, data + length);
        if (onSend)
            return onSend();
        return true;
    }
    void wrapped(std::uint64_t passesDone) override { wraps.push_back(passesDone); }
    void finished() override { ++finishes; }

    Bytes bytes;
    std::vector<std::uint64_t> restarts;
    std::vector<std::uint64_t> wraps;
    int blocks = 0;
    int finishes = 0;
    std::size_t smallestHeadroom = SIZE_MAX;
    std::function<bool()> onSend;
};

// The playback tab's decoder with its trees.
struct Decoder {
    Decoder()
    {
        decoder.SetPidTree(&pidTree);
        decoder.SetProgTree(&programTree);
    }
    RecordingTree pidTree;
    RecordingTree programTree;
    CDecodeStream decoder;
};

// count packets on three PIDs with running continuity counters, then `partial` bytes of one more.
Bytes packetFile(std::size_t count, std::size_t partial = 0)
{
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        const int pid = 0x100 + static_cast<int>(i % 3);
        const Bytes p = packet(pid, static_cast<int>(i / 3), 188, static_cast<std::uint8_t>(i));
        data.insert(data.end(), p.begin(), p.end());
    }
    const Bytes last = packet(0x100, 0);
    data.insert(data.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(partial));
    return data;
}

Bytes repeat(const Bytes& data, std::size_t begin, std::size_t end, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(begin), data.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

TEST(FilePassLoop, PassesFollowEachOtherWithoutPads)
{
    TempDir dir;
    // Several blocks per pass, so that packets are carried from one block into the next.
    const Bytes file = packetFile(20'000);
    writeFile(dir.path("in.ts"), file);

    Decoder d;
    RecordingSink sink;
    FilePassLoop loop(d.decoder, sink);
    ASSERT_EQ(loop.open(dir.path("in.ts")), 0);
    loop.setLoop(true);
    loop.setPassLimit(3);
    const FilePassLoop::Result result = loop.run();

    EXPECT_EQ(result.end, FilePassLoop::End::PassLimit);
    EXPECT_EQ(result.passes, 3u);
    EXPECT_EQ(result.bytesSent, 3 * file.size());
    EXPECT_TRUE(sink.bytes == repeat(file, 0, file.size(), 3));
    EXPECT_EQ(sink.restarts, std::vector<std::uint64_t>{0});
    EXPECT_EQ(sink.wraps, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(sink.finishes, 1);
    EXPECT_GT(sink.blocks, 3 * 3);
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(d.decoder.GetPacketDecoder().getPidList()->getTotalPcktCount(), 3 * 20'000u);
}

// The partial packet at the range end is held back by the decoder and dropped at the wrap: the
// output stays whole packets, pass after pass.
TEST(FilePassLoop, PartialPacketAtTheEndIsDropped)
{
    TempDir dir;
    const Bytes file = packetFile(1000, 100);
    writeFile(dir.path("in.ts"), file);

    Decoder d;
    RecordingSink sink;
    FilePassLoop loop(d.decoder, sink);
    ASSERT_EQ(loop.open(dir.path("in.ts")), 0);
    loop.setLoop(true);
    loop.setPassLimit(2);
    loop.run();
    EXPECT_TRUE(sink.bytes == repeat(file, 0, 1000 * 188, 2));
}

TEST(FilePassLoop, WithoutLoopOnePass)
{
    TempDir dir;
    const Bytes file = packetFile(500);
    writeFile(dir.path("in.ts"), file);

    Decoder d;
    RecordingSink sink;
    FilePassLoop loop(d.decoder, sink);
    ASSERT_EQ(loop.open(dir.path("in.ts")), 0);
    loop.setPassLimit(5);  // only counts with loop on
    const FilePassLoop::Result result = loop.run();
    EXPECT_EQ(result.end, FilePassLoop::End::EndOfRange);
    EXPECT_EQ(result.passes, 1u);
    EXPECT_TRUE(sink.bytes == file);
    EXPECT_TRUE(sink.wraps.empty());
}

TEST(FilePassLoop, ByteRange)
{
    TempDir dir;
    const Bytes file = packetFile(500);
    writeFile(dir.path("in.ts"), file);

    Decoder d;
    RecordingSink sink;
    FilePassLoop loop(d.decoder, sink);
    ASSERT_EQ(loop.open(dir.path("in.ts"), 188 * 10, 188 * 50), 0);
    loop.setLoop(true);
    loop.setPassLimit(2);
    loop.run();
    // The start is not on a sector boundary; rounding down must not leave the range.
    EXPECT_EQ(sink.restarts, std::vector<std::uint64_t>{188 * 10});
    EXPECT_TRUE(sink.bytes == repeat(file, 188 * 10, 188 * 50, 2));
}

// Both ends of the range lie between sector boundaries: the reads are widened to the sectors
// around them and trimmed, so every packet of the range is played, pass after pass, whether the
// file is read directly or through the cache.
TEST(FilePassLoop, UnalignedRangePlaysToItsLastByte)
{
    TempDir dir;
    const Bytes file = packetFile(20'000);
    writeFile(dir.path("in.ts"), file);
    const std::size_t begin = 188 * 1001;  // neither is a multiple of 512
    const std::size_t end = 188 * 15'003;
    for (const auto access : {zem::engine::InputFile::Access::Direct, zem::engine::InputFile::Access::Cached}) {
        const bool direct = access == zem::engine::InputFile::Access::Direct;
        SCOPED_TRACE(direct ? "direct" : "cached");
        Decoder d;
        RecordingSink sink;
        FilePassLoop loop(d.decoder, sink);
        ASSERT_EQ(loop.open(dir.path("in.ts"), begin, end, access), 0);
        loop.setLoop(true);
        loop.setPassLimit(3);
        const FilePassLoop::Result result = loop.run();
        EXPECT_EQ(result.end, FilePassLoop::End::PassLimit);
        // The temporary directory's file system reads directly, so the widened reads were taken.
        EXPECT_EQ(loop.readsDirectly(), direct);
        EXPECT_TRUE(sink.bytes == repeat(file, begin, end, 3));
        // The decoder's held-back packet is put in front of the next block; the room before a
        // block that is left over for the forwarders is never less than one packet.
        EXPECT_GE(sink.smallestHeadroom, 188u);
    }
}

// Where the file system refuses direct reads (procfs does at open, as tmpfs did before Linux 6.6
// and several FUSE and network file systems still do), the file is read through the cache.
TEST(InputFile, DirectReadsFallBackWhereTheFileSystemRefusesThem)
{
    const char* path = "/proc/version";
    std::ifstream in(path, std::ios::binary);
    const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());

    zem::engine::InputFile file;
    ASSERT_EQ(file.open(path, zem::engine::InputFile::Access::Direct), 0);
    EXPECT_FALSE(file.isDirect());
    Bytes read(4096);
    const std::int64_t n = file.readAt(0, read.data(), read.size());
    ASSERT_EQ(n, static_cast<std::int64_t>(expected.size()));
    read.resize(static_cast<std::size_t>(n));
    EXPECT_TRUE(read == expected);
}

TEST(FilePassLoop, EmptyRangeDoesNotSpin)
{
    TempDir dir;
    writeFile(dir.path("in.ts"), packetFile(500));

    Decoder d;
    RecordingSink sink;
    FilePassLoop loop(d.decoder, sink);
    ASSERT_EQ(loop.open(dir.path("in.ts"), 1000, 1000), 0);
    loop.setLoop(true);
    const FilePassLoop::Result result = loop.run();
    EXPECT_EQ(result.end, FilePassLoop::End::EndOfRange);
    EXPECT_TRUE(sink.bytes.empty());
}

// A play started (or moved) to the very end of its range, on a sector boundary where there is
// nothing left to read: a looped play goes on from the range start and counts its passes from
// there; one without loop has nothing to play.
TEST(FilePassLoop, AStartAtTheRangeEndWrapsWhenLooping)
{
    TempDir dir;
    // 2048 packets: the file, and the range end at 1024 packets, end on sector boundaries.
    const Bytes file = packetFile(2048);
    ASSERT_EQ(file.size() % 512, 0u);
    writeFile(dir.path("in.ts"), file);
    struct Case {
        const char* name;
        std::size_t begin;
        std::size_t end;
        bool loop;
    };
    const Case cases[] = {
        {"whole file, looped", 0, file.size(), true},
        {"sub-range, looped", 188 * 100, 188 * 1024, true},
        {"whole file, once", 0, file.size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.end % 512, 0u);
        Decoder d;
        RecordingSink sink;
        FilePassLoop loop(d.decoder, sink);
        ASSERT_EQ(loop.open(dir.path("in.ts"), c.begin, c.end), 0);
        loop.setLoop(c.loop);
        loop.setPassLimit(2);
        loop.seek(c.end);
        const FilePassLoop::Result result = loop.run();
        EXPECT_EQ(sink.restarts, std::vector<std::uint64_t>{c.end});
        if (c.loop) {
            EXPECT_EQ(result.end, FilePassLoop::End::PassLimit);
            EXPECT_EQ(result.passes, 2u);
            EXPECT_EQ(sink.wraps, std::vector<std::uint64_t>{1});
            EXPECT_TRUE(sink.bytes == repeat(file, c.begin, c.end, 2));
        } else {
            EXPECT_EQ(result.end, FilePassLoop::End::EndOfRange);
            EXPECT_TRUE(sink.bytes.empty());
        }
    }
}

TEST(FilePassLoop, StopAndRefusal)
{
    TempDir dir;
    writeFile(dir.path("in.ts"), packetFile(20'000));

    {
        Decoder d;
        RecordingSink sink;
        FilePassLoop loop(d.decoder, sink);
        ASSERT_EQ(loop.open(dir.path("in.ts")), 0);
        loop.setLoop(true);
        sink.onSend = [&] {
            loop.stop();
            return true;
        };
        const FilePassLoop::Result result = loop.run();
        EXPECT_EQ(result.end, FilePassLoop::End::Stopped);
        EXPECT_EQ(sink.blocks, 1);
        EXPECT_EQ(result.passes, 0u);
        EXPECT_EQ(sink.finishes, 1);
    }
    {
        Decoder d;
        RecordingSink sink;
        FilePassLoop loop(d.decoder, sink);
        ASSERT_EQ(loop.open(dir.path("in.ts")), 0);
        loop.setLoop(true);
        sink.onSend = [] { return false; };
        const FilePassLoop::Result result = loop.run();
        EXPECT_EQ(result.end, FilePassLoop::End::SinkRefused);
        EXPECT_EQ(sink.blocks, 1);
        EXPECT_EQ(sink.finishes, 1);
    }
}

// A file cut short while it plays ends the run with its own reason, rather than wrapping early at
// its new end; a file removed while it plays goes on from the open descriptor to its end.
TEST(FilePassLoop, FileCutShortOrRemovedWhileItPlays)
{
    struct Case {
        const char* name;
        std::function<int(const char*)> change;
        FilePassLoop::End end;
        bool whole;  // all of the file was sent; otherwise its first block only
    };
    const Case cases[] = {
        {"cut short", [](const char* path) { return ::truncate(path, 1'500'000); }, FilePassLoop::End::FileShrank, false},
        {"removed", [](const char* path) { return ::unlink(path); }, FilePassLoop::End::EndOfRange, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes file = packetFile(20'000);
        const std::string path = dir.path("in.ts");
        writeFile(path, file);

        Decoder d;
        RecordingSink sink;
        FilePassLoop loop(d.decoder, sink);
        ASSERT_EQ(loop.open(path), 0);
        std::size_t firstBlock = 0;
        sink.onSend = [&] {
            if (sink.blocks == 1) {
                firstBlock = sink.bytes.size();
                EXPECT_EQ(c.change(path.c_str()), 0);
            }
            return true;
        };
        const FilePassLoop::Result result = loop.run();
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(sink.finishes, 1);
        if (c.whole) {
            EXPECT_TRUE(sink.bytes == file);
        } else {
            ASSERT_LT(firstBlock, 1'500'000u);
            EXPECT_EQ(sink.bytes.size(), firstBlock);
            EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), file.begin()));
        }
    }
}

// A seek restarts at the sector boundary at or before the new position.
TEST(FilePassLoop, SeekRestartsOnASectorBoundary)
{
    TempDir dir;
    const Bytes file = packetFile(20'000);
    writeFile(dir.path("in.ts"), file);

    Decoder d;
    RecordingSink sink;
    FilePassLoop loop(d.decoder, sink);
    ASSERT_EQ(loop.open(dir.path("in.ts")), 0);
    const std::uint64_t target = 2'000'000;
    const std::uint64_t restart = target - target % loop.sectorSize();
    sink.onSend = [&] {
        if (sink.blocks == 1)
            loop.seek(target);
        return true;
    };
    loop.run();
    ASSERT_EQ(sink.restarts, (std::vector<std::uint64_t>{0, restart}));
    // After the first block, the stream resumes at the first whole packet from the restart.
    const std::uint64_t firstPacket = (restart + 187) / 188 * 188;
    const std::size_t firstBlock = sink.bytes.size() - (file.size() - firstPacket);
    EXPECT_TRUE(std::equal(sink.bytes.begin() + static_cast<std::ptrdiff_t>(firstBlock), sink.bytes.end(),
                           file.begin() + static_cast<std::ptrdiff_t>(firstPacket)));
}

TEST(FilePassLoop, PlayStartSettingsReachTheNewPidList)
{
    Decoder d;
    PassSettings settings;
    settings.restampBitrate = 5'000'000;
    settings.pcrRestamp = true;
    settings.ptsDtsRestamp = false;
    settings.totTdtRestamp = true;
    settings.continuityRestamp = true;
    settings.timeMode = 2;
    settings.timeOffset = -3600;
    settings.errorInsertion = true;
    settings.errorMode = 2;
    settings.errorDistance = 1000;
    settings.errorCount = 3;
    FilePassLoop::applyPlayStart(d.decoder, settings);

    CPID_List* pids = d.decoder.GetPacketDecoder().getPidList();
    ASSERT_NE(pids, nullptr);
    EXPECT_TRUE(pids->isPcrRestamp());
    EXPECT_FALSE(pids->isPtsDtsRestamp());
    EXPECT_TRUE(pids->isTotTdtRestamp());
    EXPECT_TRUE(pids->isContRestamp());
    // The packet decoder holds the restamp bitrate; the PID list takes its copy at the next wrap.
    EXPECT_EQ(d.decoder.GetPacketDecoder().getRestampBitrate(), 5'000'000);
    EXPECT_EQ(pids->getTotTdtInfo().GetMode(), 2);
    EXPECT_EQ(pids->getTotTdtInfo().GetOffset(), -3600);
    const CErrorInsertion& errors = d.decoder.getErrorInsertion();
    EXPECT_TRUE(errors.isEnabled());
    EXPECT_EQ(errors.GetMode(), 2);
    EXPECT_EQ(errors.getDistance(), 1000);
    EXPECT_EQ(errors.getCount(), 3);
}

// Packet errors, counted in the packets the examination found, run on over the wrap: every second
// packet of the output is inverted, sync byte included.
TEST(FilePassLoop, ErrorInsertionRunsAcrossTheWrap)
{
    TempDir dir;
    const Bytes file = packetFile(999);
    writeFile(dir.path("in.ts"), file);

    Decoder d;
    PlayFileModel model;
    model.setPath(dir.path("in.ts"));
    ASSERT_TRUE(model.examineTransportStream(d.decoder));
    PassSettings settings;
    settings.restampBitrate = 1'000'000;
    settings.errorInsertion = true;
    settings.errorMode = 3;
    settings.errorDistance = 2;
    settings.errorCount = 1;
    FilePassLoop::applyPlayStart(d.decoder, settings);

    RecordingSink sink;
    FilePassLoop loop(d.decoder, sink);
    ASSERT_EQ(loop.open(dir.path("in.ts")), 0);
    loop.setLoop(true);
    loop.setPassLimit(2);
    loop.run();

    const Bytes plain = repeat(file, 0, file.size(), 2);
    ASSERT_EQ(sink.bytes.size(), plain.size());
    std::size_t inverted = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const bool damaged = (i / 188) % 2 == 0 && i >= 2 * 188;
        const std::uint8_t expected = damaged ? static_cast<std::uint8_t>(~plain[i]) : plain[i];
        if (sink.bytes[i] != expected) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
        inverted += damaged;
    }
    EXPECT_EQ(inverted, (2 * 999 / 2 - 1) * 188u);
}

}  // namespace
