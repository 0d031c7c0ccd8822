#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/StreamFeeder.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace streamlens::test;

namespace {

// n packets on pid with running continuity counters, joined at packetSize.
Bytes packets(int n, int packetSize = 188, int pid = 0x100)
{
    std::vector<Bytes> list;
    for (int i = 0; i < n; ++i) {
        PacketSpec shape;
        shape.pid = pid;
        shape.cc = i & 0x0F;
        shape.data = Bytes(184, static_cast<std::uint8_t>(i));
        list.push_back(makePacket(shape));
    }
    return joinPackets(list, packetSize);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct SyncCase {
    const char* name;
    Bytes stream;
    int firstSync;
    int packetSize;
    int transportLength;
    int timeStamp;
};

class SyncSearch : public ::testing::TestWithParam<SyncCase> {};

// Sync bytes every 188 and every 204 bytes from offset 0, nothing else.
Bytes ambiguous188And204()
{
    Bytes b(204 * 4 + 10, 0x00);
    for (int k = 0; k < 4; ++k) {
        b[static_cast<std::size_t>(188 * k)] = 0x47;
        b[static_cast<std::size_t>(204 * k)] = 0x47;
    }
    return b;
}

}  // namespace

TEST_P(SyncSearch, FindsFirstPacketAndSize)
{
    const SyncCase& c = GetParam();
    StreamFeeder feeder;
    feeder.feed(c.stream);
    EXPECT_EQ(feeder.decoder().GetFirstSyncPost(), c.firstSync);
    EXPECT_EQ(feeder.decoder().GetPacketSize(), c.packetSize);
    EXPECT_EQ(feeder.decoder().getTransportPacketLength(), c.transportLength);
    EXPECT_EQ(feeder.decoder().GetHasTimeStampInfo(), c.timeStamp);
    EXPECT_EQ(feeder.lastOffset(), c.firstSync);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncSearch,
    ::testing::Values(SyncCase{"garbage5", concat({Bytes(5, 0x11), packets(10)}), 5, 188, 188, 0},
                      SyncCase{"timestamped192", packets(10, 192), 0, 192, 188, 1},
                      SyncCase{"plain204", packets(10, 204), 0, 204, 204, 0},
                      SyncCase{"timestamped208", packets(10, 208), 0, 208, 204, 1},
                      SyncCase{"largestSizeWins", ambiguous188And204(), 0, 204, 204, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DecodeStream, BlockWithoutSyncIsSkippedAndStaysSearching)
{
    StreamFeeder feeder;
    EXPECT_EQ(feeder.feed(Bytes(1000, 0x47 ^ 0xFF)), 1);
    EXPECT_EQ(feeder.lastLength(), 0);
    EXPECT_EQ(feeder.decoder().GetPacketSize(), 0);
    // The next block is searched from scratch and locks.
    EXPECT_EQ(feeder.feed(packets(8)), 1);
    EXPECT_EQ(feeder.decoder().GetPacketSize(), 188);
    EXPECT_EQ(feeder.pids().getTotalPcktCount(), 8u);
}

TEST(DecodeStream, PartialPacketIsHeldAndContinuesTheNextBlock)
{
    const Bytes stream = packets(20);
    StreamFeeder feeder;
    // Ten packets and 100 bytes of the eleventh.
    feeder.feed(Bytes(stream.begin(), stream.begin() + 10 * 188 + 100));
    EXPECT_EQ(feeder.lastLength(), 10 * 188);
    EXPECT_EQ(feeder.decoder().getTailLength(), 100);
    EXPECT_EQ(feeder.lastCopyResult(), 208 - 100);

    feeder.feed(Bytes(stream.begin() + 10 * 188 + 100, stream.end()));
    EXPECT_EQ(feeder.lastOffset(), -100);  // the call starts at the held bytes
    EXPECT_EQ(feeder.lastLength(), 10 * 188);
    EXPECT_EQ(feeder.output(), stream);
    EXPECT_EQ(feeder.pids().getTotalPcktCount(), 20u);
    EXPECT_EQ(feeder.pids().getPidInfo(0x100).GetContErrorCnt(), 0u);
}

TEST(DecodeStream, WholePacketBlockHoldsNoTail)
{
    StreamFeeder feeder;
    feeder.feed(packets(12));
    EXPECT_EQ(feeder.decoder().getTailLength(), 0);
    EXPECT_EQ(feeder.lastCopyResult(), 0);
}

TEST(DecodeStream, AnyCuttingGivesTheSameStreamAndCounts)
{
    MuxSpec shape;
    shape.bitrate = 4'000'000;
    shape.seconds = 0.5;
    const Bytes stream = makeMultiplex(shape);

    StreamFeeder whole(1 << 16);
    whole.feed(stream);

    StreamFeeder cut;
    std::mt19937 random(7);
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t n = std::min<std::size_t>(stream.size() - at, 600 + random() % 5000);
        cut.feed(Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n)));
        at += n;
    }
    EXPECT_EQ(cut.output(), whole.output());
    EXPECT_EQ(cut.pids().getTotalPcktCount(), stream.size() / 188);
    for (int pid = 0; pid < kPidCount; ++pid) {
        ASSERT_EQ(cut.pids().getPidInfo(pid).GetContErrorCnt(), 0u) << pid;
        ASSERT_EQ(cut.pids().getPidInfo(pid).GetCRCErrorCnt(), 0u) << pid;
    }
    EXPECT_EQ(cut.decoder().GetBitRate(), whole.decoder().GetBitRate());
    EXPECT_EQ(cut.decoder().GetSyncLoss(), 0);
}

TEST(DecodeStream, ThirdSyncProblemLosesTheStream)
{
    // Two damaged sync bytes in one block are survived; a third gives up on the block.
    for (int damaged : {1, 2, 3}) {
        Bytes stream = packets(30);
        for (int k = 0; k < damaged; ++k)
            stream[static_cast<std::size_t>(188 * (5 + 5 * k))] = 0x00;
        StreamFeeder feeder;
        const int result = feeder.feed(stream);
        EXPECT_EQ(result, damaged < 3 ? 1 : 0) << damaged;
        EXPECT_EQ(feeder.decoder().GetSyncLoss(), damaged);
        if (damaged == 3) {
            // The next block resynchronises from scratch.
            EXPECT_EQ(feeder.feed(concat({Bytes(7, 0), packets(10)})), 1);
            EXPECT_EQ(feeder.decoder().GetFirstSyncPost(), 7);
        }
    }
}

TEST(DecodeStream, RefusedTailRestartsCleanInsteadOfReadingBeforeTheBuffer)
{
    const Bytes stream = packets(20);
    StreamFeeder feeder(50);  // a reserve smaller than the tail
    feeder.feed(Bytes(stream.begin(), stream.begin() + 10 * 188 + 100));
    EXPECT_EQ(feeder.lastCopyResult(), -2);
    // The next block is searched afresh: its range never starts before the block.
    feeder.feed(Bytes(stream.begin() + 11 * 188, stream.end()));
    EXPECT_GE(feeder.lastOffset(), 0);
    EXPECT_EQ(feeder.lastLength(), 9 * 188);
}

TEST(DecodeStream, RealignmentNeverDecodesAPacketRunningPastTheBlock)
{
    // A stray sync byte near the end after a damaged packet: the realignment stops at it, but the
    // packet it would start does not fit and must be left alone. The block sits in an exactly
    // sized heap buffer, so any read or write past it is caught by the address sanitizer.
    Bytes stream = packets(6);
    stream[188 * 4] = 0x00;        // damaged sync: realignment starts
    stream[188 * 5] = 0x00;        // the next packet's sync damaged too
    stream[188 * 5 + 120] = 0x47;  // a false sync 68 bytes before the end
    auto heap = std::make_unique<std::uint8_t[]>(stream.size());
    std::memcpy(heap.get(), stream.data(), stream.size());
    CDecodeStream decoder;
    streamlens::test::RecordingTree tree;
    decoder.SetPidTree(&tree);
    decoder.EnableContRestamp(1);
    std::uint8_t* data = heap.get();
    long length = static_cast<long>(stream.size());
    EXPECT_EQ(decoder.InsertStreamData(data, length, 0), 1);
    EXPECT_EQ(decoder.GetPacketDecoder().getPidList()->getTotalPcktCount(), 4u);
    EXPECT_EQ(std::memcmp(heap.get() + 188 * 4, stream.data() + 188 * 4, 188 * 2), 0);
}

TEST(DecodeStream, ShortBlocksNeverReadOutsideTheirBytes)
{
    // Blocks shorter than three packets after the first sync, in searching and locked state,
    // each in an exactly sized heap buffer.
    const Bytes stream = packets(3);
    for (std::size_t n = 1; n <= stream.size(); n += 17) {
        CDecodeStream decoder;
        streamlens::test::RecordingTree tree;
        decoder.SetPidTree(&tree);
        auto heap = std::make_unique<std::uint8_t[]>(n);
        std::memcpy(heap.get(), stream.data(), n);
        std::uint8_t* data = heap.get();
        long length = static_cast<long>(n);
        decoder.InsertStreamData(data, length, 208);
        EXPECT_GE(data, heap.get());
        EXPECT_LE(data + length, heap.get() + n);
    }
}

TEST(DecodeStream, ShortContinuationBlockResynchronises)
{
    const Bytes stream = packets(10);
    StreamFeeder feeder;
    feeder.feed(Bytes(stream.begin(), stream.begin() + 5 * 188 + 20));
    // 20 held bytes plus 100 new ones: less than a packet and one byte.
    EXPECT_EQ(feeder.feed(Bytes(stream.begin() + 5 * 188 + 20, stream.begin() + 5 * 188 + 120)), 0);
    EXPECT_EQ(feeder.feed(packets(8)), 1);
    EXPECT_EQ(feeder.pids().getTotalPcktCount(), 13u);
}

TEST(DecodeStream, PidFilterOperationsActOnValidPidsOnly)
{
    StreamFeeder feeder;
    feeder.feed(packets(4));
    feeder.decoder().SetPidFilter(8192, 1);
    feeder.decoder().SetPidFilter(-1, 1);
    feeder.decoder().SetPidFilter(0x11, 1);
    int selected = -1;
    EXPECT_EQ(feeder.decoder().IsPidKnown(8192, selected), 0);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(feeder.decoder().IsPidKnown(0x11, selected), 1);
    EXPECT_EQ(selected, 1);
    RecordingList list;
    EXPECT_EQ(feeder.decoder().ShowPidFilterInfo(&list), 1);
}

TEST(DecodeStream, VersionAndLocationDescribeTheLibrary)
{
    const std::string version = CDecodeStream::GetAnalyzerVersion();
    EXPECT_EQ(version.find(','), std::string::npos);
    EXPECT_EQ(version.find(' '), std::string::npos);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 1);
    EXPECT_NE(std::string(CDecodeStream::GetAnalyzerLocation()).find("libstreamlens.so"), std::string::npos);
}
