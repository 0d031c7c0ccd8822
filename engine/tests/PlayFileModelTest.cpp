/*
 * Tests how PlayFileModel examines a file before playback and what FileInformationTree::show lists
 * for it. Each test writes a synthetic file into a temporary directory, or uses a generated
 * camcorder stream, and examines it. It then checks the model's numbers and the lines of the
 * recorded tree. Examination holds one decoder, one model and recording trees, and runs setPath,
 * examineTransportStream and show in that order. Raw and SMPTE files go through examineRawFile on
 * a bare model with no decoder.
 */
#include "streamlens/tests/support/TestFiles.h"

#include "engine/BlockBuffer.h"
#include "engine/FileInformationTree.h"
#include "engine/InputFile.h"
#include "engine/PlayFileModel.h"
#include "engine/SectorSize.h"

#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/RecordingViews.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace streamlens::test;
using streamlens::test::RecordingTree;
using zem::engine::FileInformationTree;
using zem::engine::PlayFileModel;
using zem::engine::StreamFileKind;

// The playback tab's decoder and trees.
class Examination {
public:
    // The decoder reports into recording trees, so decoding needs no real view; both are set
    // before the first examine.
    Examination()
    {
        decoder.SetPidTree(&pidTree);
        decoder.SetProgTree(&programTree);
    }

    bool examine(const std::string& path)
    {
        // Each call reuses the same model and decoder, so a second examine runs after the state of
        // the first; ReusedDecoderForgetsThePreviousFile relies on this.
        model.setPath(path);
        const bool valid = model.examineTransportStream(decoder);
        // The tree is shown even when examination fails, which is how the Unreadable cases see
        // their error lines.
        FileInformationTree::show(model, fileTree);
        return valid;
    }

    std::vector<std::string> lines() const
    {
        // With exactly one top item, the result is its text followed by its children in order.
        // Index 1 is the size, 3 and 4 the bytes before and after, 5 the count, 6 the packet size,
        // and the last the bit rate.
        if (fileTree.topLevel().size() != 1)
            return {};
        std::vector<std::string> texts{fileTree.item(fileTree.topLevel()[0]).text};
        for (const std::string& child : fileTree.childTexts(fileTree.topLevel()[0]))
            texts.push_back(child);
        return texts;
    }

    RecordingTree pidTree;
    RecordingTree programTree;
    RecordingTree fileTree;
    CDecodeStream decoder;
    PlayFileModel model;
};

// name is both the file's stem and the printed case name; bitrate is the default expected for that
// many null packets.
struct DefaultBitrateCase {
    const char* name;
    std::size_t packets;
    double bitrate;
};

// gtest prints the case by name instead of dumping its bytes.
void PrintTo(const DefaultBitrateCase& c, std::ostream* os) { *os << c.name; }

class DefaultBitrate : public testing::TestWithParam<DefaultBitrateCase> {};

// Files without any PCR get a bitrate by their size, and the tree says there was no PCR.
TEST_P(DefaultBitrate, BySizeWithoutClockReferences)
{
    const DefaultBitrateCase& c = GetParam();
    TempDir dir;
    Bytes data;
    appendNullPackets(data, c.packets);
    const std::string path = dir.path(std::string(c.name) + ".ts");
    writeFile(path, data);

    Examination e;
    ASSERT_TRUE(e.examine(path));
    // No PCR was found, so nothing was measured and the size-based default fills in.
    EXPECT_EQ(e.model.measuredBitrate(), 0);
    EXPECT_EQ(e.model.fileBitrate(), c.bitrate);
    EXPECT_EQ(e.model.fileBitrateEdit(), static_cast<unsigned>(c.bitrate));
    EXPECT_EQ(e.model.outputBitrateEdit(), static_cast<unsigned>(c.bitrate));
    EXPECT_EQ(e.model.packetSize(), 188);
    // Whole packets: the tail window, wherever it starts, must not count the last one as partial.
    EXPECT_EQ(e.model.afterLastPacket(), 0u);
    EXPECT_EQ(e.model.packetCount(), c.packets);
    // kB500 traced: 2659 packets × 188 = 499 892 bytes, × 8 × 1000 / 400 000 = 9997.84, truncated
    // to 9997 ms.
    const auto expectedPlayTime = static_cast<std::int64_t>(c.packets * 188 * 8 * 1000.0 / c.bitrate);
    EXPECT_EQ(e.model.playTimeMs(), expectedPlayTime);
    EXPECT_EQ(e.lines().back(), "Bit rate: - (No PCR's)");
    // 94 194 bytes print as "94.194", so groupThousands is the reference for the size line.
    EXPECT_EQ(e.lines().at(1), FileInformationTree::groupThousands(c.packets * 188) + " bytes");
}

// Sizes are 499 892 bytes (under 1 MiB), 4 999 860 (under 10 MiB) and 19 999 816 (at least 10
// MiB), one per default tier.
INSTANTIATE_TEST_SUITE_P(Sizes, DefaultBitrate,
                         testing::Values(DefaultBitrateCase{"kB500", 500'000 / 188, 400'000},
                                         DefaultBitrateCase{"MB5", 5'000'000 / 188, 4'000'000},
                                         DefaultBitrateCase{"MB20", 20'000'000 / 188, 40'000'000}));

// Each boundary value, 1 048 576 and 10 485 760, is the first size of the higher tier; one byte
// less stays in the lower one.
TEST(PlayFileModel, DefaultBitrateThresholds)
{
    EXPECT_EQ(PlayFileModel::defaultBitrate(0), 400'000);
    EXPECT_EQ(PlayFileModel::defaultBitrate(1'048'575), 400'000);
    EXPECT_EQ(PlayFileModel::defaultBitrate(1'048'576), 4'000'000);
    EXPECT_EQ(PlayFileModel::defaultBitrate(10'485'759), 4'000'000);
    EXPECT_EQ(PlayFileModel::defaultBitrate(10'485'760), 40'000'000);
}

TEST(PlayFileModel, OutputBitrateIsOnlyRaised)
{
    TempDir dir;
    Bytes data;
    appendNullPackets(data, 1000);
    writeFile(dir.path("a.ts"), data);

    Examination e;
    // Preset above the 400 000 default that 188 000 bytes get, so it survives the examination
    // unchanged.
    e.model.setOutputBitrateEdit(50'000'000);
    ASSERT_TRUE(e.examine(dir.path("a.ts")));
    EXPECT_EQ(e.model.fileBitrateEdit(), 400'000u);
    EXPECT_EQ(e.model.outputBitrateEdit(), 50'000'000u);
}

// Garbage before the first packet and half a packet at the end; the whole tree, line by line.
TEST(PlayFileModel, GarbageBeforeAndHalfPacketAfter)
{
    TempDir dir;
    // 100 zero bytes of garbage before the first sync byte.
    Bytes data(100, 0x00);
    appendNullPackets(data, 500);
    const Bytes half = packet(0x100, 0);
    // Only the first 94 bytes of one more packet, leaving a partial packet at the tail.
    data.insert(data.end(), half.begin(), half.begin() + 94);
    const std::string path = dir.path("edges.ts");
    writeFile(path, data);

    Examination e;
    ASSERT_TRUE(e.examine(path));
    // 500 packets at the small-file default of 400 000 bit/s: 1880 ms.
    EXPECT_EQ(e.lines(), (std::vector<std::string>{"edges.ts", "94.194 bytes", "Playtime: +/- 1.88sec",
                                                   "Before first packet: 100", "After last packet: 94",
                                                   "500 packets", "Packet size: 188", "Bit rate: - (No PCR's)"}));
    EXPECT_TRUE(e.fileTree.item(e.fileTree.topLevel()[0]).expanded);
    // 500 × 188 × 8 = 752 000 bits at 400 000 bit/s gives 1.88 s.
    EXPECT_EQ(e.model.streamTimeMs(), 1880);
    EXPECT_EQ(e.model.streamTimeAtEditsMs(), 1880);
    EXPECT_FALSE(e.model.hasTimeStamp());
    // The status line's stream time follows the file bitrate edit.
    e.model.setFileBitrateEdit(800'000);
    // The same 752 000 bits at 800 000 bit/s gives 940 ms.
    EXPECT_EQ(e.model.streamTimeAtEditsMs(), 940);
    e.model.setFileBitrateEdit(0);
    // A zero edit yields kNoStreamTime instead of a division by zero.
    EXPECT_EQ(e.model.streamTimeAtEditsMs(), PlayFileModel::kNoStreamTime);
}

// The first sync lies beyond the first block: the offset counts from the file's start.
TEST(PlayFileModel, FirstSyncBeyondTheFirstBlock)
{
    TempDir dir;
    // The offset must equal the whole garbage count, counted from the file's start and not from
    // the block where sync is found.
    const std::size_t garbage = 3 * 1'048'576 + 5;
    Bytes data(garbage, 0x00);
    appendNullPackets(data, 20);
    const std::string path = dir.path("late.ts");
    writeFile(path, data);

    Examination e;
    ASSERT_TRUE(e.examine(path));
    EXPECT_EQ(e.model.packetSize(), 188);
    EXPECT_EQ(e.model.beforeFirstPacket(), garbage);
    EXPECT_EQ(e.model.afterLastPacket(), 0u);
    EXPECT_EQ(e.model.packetCount(), 20u);
}

struct PacketSizeCase {
    int packetSize;
    bool timeStamp;
};

void PrintTo(const PacketSizeCase& c, std::ostream* os) { *os << c.packetSize << "-byte packets"; }

class PacketSizes : public testing::TestWithParam<PacketSizeCase> {};

TEST_P(PacketSizes, FoundWithTheTimeStampFlag)
{
    const int size = GetParam().packetSize;
    TempDir dir;
    Bytes data;
    // The third argument makes every null packet that many bytes long.
    appendNullPackets(data, 300, size);
    writeFile(dir.path("p.ts"), data);

    Examination e;
    ASSERT_TRUE(e.examine(dir.path("p.ts")));
    EXPECT_EQ(e.model.packetSize(), size);
    EXPECT_EQ(e.model.hasTimeStamp(), GetParam().timeStamp);
    EXPECT_EQ(e.model.packetCount(), 300u);
    EXPECT_EQ(e.lines().at(6), "Packet size: " + std::to_string(size));
}

// 192 and 208 are 188 and 204 plus four stamp bytes, so only those two expect the time-stamp flag.
INSTANTIATE_TEST_SUITE_P(All, PacketSizes,
                         testing::Values(PacketSizeCase{188, false}, PacketSizeCase{192, true},
                                         PacketSizeCase{204, false}, PacketSizeCase{208, true}));

// Time-stamped units count whole from their stamp, wherever the stamp stands: behind the packet
// (as the recorder writes them) or in front of it (M2TS). Stamps in front put the first unit's
// stamp before the first sync byte, and the file ends with a packet.
TEST(PlayFileModel, TimeStampedUnitsCountWholeWhereverTheStampStands)
{
    // `count` units of `unitSize` bytes, the stamp in front or behind, after `garbage` bytes, and
    // then the first `partial` bytes of one unit more.
    const auto stampedFile = [](int unitSize, bool stampInFront, std::size_t count, std::size_t garbage,
                                std::size_t partial) {
        Bytes data(garbage, 0x00);
        // Runs count + 1 times; the last pass writes only partial bytes, which adds nothing when
        // partial is 0.
        for (std::size_t i = 0; i <= count; ++i) {
            // A null packet with no time stamp; its stamp is an arrival time that grows.
            Bytes unit = packet(0x1FFF, 0, unitSize == 208 ? 204 : 188, 0x00);
            // The last two bytes follow i, so the stamp differs from unit to unit.
            const Bytes stamp{0x00, 0x10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0x3F)};
            // Inserting at the front places the first unit's stamp ahead of the first sync byte.
            // With 10 bytes of garbage, the expected offset is still 10, not 14.
            unit.insert(stampInFront ? unit.begin() : unit.end(), stamp.begin(), stamp.end());
            // For the final unit only partial bytes go in; with the stamp in front, 100 bytes are
            // the stamp and 96 packet bytes.
            data.insert(data.end(), unit.begin(),
                        unit.begin() + static_cast<std::ptrdiff_t>(i < count ? unit.size() : partial));
        }
        return data;
    };
    struct Case {
        const char* name;
        int unitSize;
        bool stampInFront;
        std::size_t garbage;
        std::size_t partial;
        std::uint64_t beforeFirst;
        std::uint64_t afterLast;
    };
    // In every case the expected before and after counts equal the garbage and partial bytes, so
    // the stamp is never counted as either.
    const Case cases[] = {
        {"192, stamp in front", 192, true, 0, 0, 0, 0},
        {"208, stamp in front", 208, true, 0, 0, 0, 0},
        {"192, stamp behind", 192, false, 0, 0, 0, 0},
        {"208, stamp behind", 208, false, 0, 0, 0, 0},
        {"192, stamp in front, garbage and a part unit", 192, true, 10, 100, 10, 100},
        {"208, stamp in front, garbage and a part unit", 208, true, 10, 100, 10, 100},
        {"192, stamp behind, garbage", 192, false, 10, 0, 10, 0},
        {"208, stamp behind, a part unit", 208, false, 0, 100, 0, 100},
    };
    constexpr std::size_t kUnits = 3000;
    for (const Case& c : cases) {
        // Names the failing case, since all eight share one test.
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.path("stamped.ts"), stampedFile(c.unitSize, c.stampInFront, kUnits, c.garbage, c.partial));
        Examination e;
        ASSERT_TRUE(e.examine(dir.path("stamped.ts")));
        EXPECT_EQ(e.model.packetSize(), c.unitSize);
        EXPECT_TRUE(e.model.hasTimeStamp());
        EXPECT_EQ(e.model.beforeFirstPacket(), c.beforeFirst);
        EXPECT_EQ(e.model.afterLastPacket(), c.afterLast);
        EXPECT_EQ(e.model.packetCount(), kUnits);
    }
}

// A camcorder-style file of exactly 33,344 units of 192 bytes, each stamp in front of its packet.
TEST(PlayFileModel, AnM2tsFileIsWholeUnits)
{
    // ZEM_STREAMS_DIR is a build-time macro; the file comes from the generation script named in
    // the message.
    const std::string path = std::string(ZEM_STREAMS_DIR) + "/m2ts_mpeg2.m2ts";
    ASSERT_TRUE(fileExists(path)) << path << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
    Examination e;
    ASSERT_TRUE(e.examine(path));
    // Asserted first: 33 344 × 192 = 6 402 048 bytes, so the zero offsets below mean whole units.
    ASSERT_EQ(e.model.size(), 33'344u * 192);
    EXPECT_EQ(e.model.packetSize(), 192);
    EXPECT_EQ(e.lines().at(3), "Before first packet: 0");
    EXPECT_EQ(e.lines().at(4), "After last packet: 0");
    EXPECT_EQ(e.lines().at(5), "33344 packets");
}

struct LoopCase {
    std::size_t size;
    bool allowed;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class LoopPermission : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopPermission, FromOneMebibyteOn)
{
    TempDir dir;
    Bytes data;
    // One packet more than fits, then truncated to the exact size. 1 048 575 bytes take 5578
    // packets (1 048 664 bytes), then lose 89 bytes.
    appendNullPackets(data, GetParam().size / 188 + 1);
    data.resize(GetParam().size);
    writeFile(dir.path("l.ts"), data);

    Examination e;
    ASSERT_TRUE(e.examine(dir.path("l.ts")));
    EXPECT_EQ(e.model.size(), GetParam().size);
    EXPECT_EQ(e.model.isLoopAllowed(), GetParam().allowed);

    // A raw examination of the same file must agree, so the permission follows the byte size and
    // not any packets found.
    PlayFileModel raw;
    raw.setPath(dir.path("l.ts"));
    ASSERT_TRUE(raw.examineRawFile(StreamFileKind::Raw));
    EXPECT_EQ(raw.isLoopAllowed(), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Edge, LoopPermission,
                         testing::Values(LoopCase{1'048'576, true}, LoopCase{1'048'575, false}, LoopCase{188 * 10, false}));

TEST(PlayFileModel, LoopRefusalText)
{
    // The text is compared byte for byte, so any change to the constant must be made here too.
    EXPECT_STREQ(PlayFileModel::kLoopRefusedText, "File looping not allowed at files smaller the 1MB");
}

struct UnreadableCase {
    const char* what;
    bool directory;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.what; }

class Unreadable : public testing::TestWithParam<UnreadableCase> {};

TEST_P(Unreadable, ShowsTheErrorAndFallsBackTo40Mbit)
{
    TempDir dir;
    // The directory case examines the temporary directory itself.
    const std::string path = GetParam().directory ? dir.path() : dir.path("missing.ts");

    Examination e;
    // Preset to show that a failed examination overwrites it with the 40 Mbit/s fallback.
    e.model.setOutputBitrateEdit(1'000'000);
    EXPECT_FALSE(e.examine(path));
    EXPECT_FALSE(e.model.isValid());
    EXPECT_NE(e.model.errorCode(), 0);
    EXPECT_EQ(e.model.fileBitrate(), 40'000'000);
    EXPECT_EQ(e.model.fileBitrateEdit(), 40'000'000u);
    EXPECT_EQ(e.model.outputBitrateEdit(), 40'000'000u);
    EXPECT_FALSE(e.model.isLoopAllowed());
    // dump writes each item on its own line with children indented by two spaces, and the whole
    // text is compared exactly.
    EXPECT_EQ(e.fileTree.dump(), "Error reading file\n  Invallid file\n");
    EXPECT_TRUE(e.fileTree.item(e.fileTree.topLevel()[0]).expanded);

    PlayFileModel raw;
    raw.setPath(path);
    // The raw path with the SMPTE kind fails too and yields the same error tree.
    EXPECT_FALSE(raw.examineRawFile(StreamFileKind::Smpte));
    RecordingTree rawTree;
    FileInformationTree::show(raw, rawTree);
    EXPECT_EQ(rawTree.dump(), "Error reading file\n  Invallid file\n");
}

INSTANTIATE_TEST_SUITE_P(Files, Unreadable, testing::Values(UnreadableCase{"missing", false}, UnreadableCase{"directory", true}));

TEST(PlayFileModel, NoSyncMeansNoData)
{
    TempDir dir;
    // 50 000 zero bytes with a sync byte every 100 bytes; 100 matches none of the packet sizes
    // 188, 192, 204 or 208.
    Bytes data(50'000);
    for (std::size_t i = 0; i < data.size(); i += 100)
        data[i] = 0x47;  // sync bytes, but never at a packet's spacing
    writeFile(dir.path("noise.bin"), data);
    writeFile(dir.path("empty.ts"), {});

    for (const char* name : {"noise.bin", "empty.ts"}) {
        Examination e;
        // A readable file without packets still examines as valid and reports packet size 0.
        ASSERT_TRUE(e.examine(dir.path(name))) << name;
        EXPECT_EQ(e.model.packetSize(), 0) << name;
        EXPECT_EQ(e.model.packetCount(), 0u) << name;
        EXPECT_EQ(e.fileTree.dump(), std::string(name) + "\n  No data in file\n");
    }
}

// The tab keeps one decoder for every file it opens; a file without packets must not inherit the
// packet size of the one before.
TEST(PlayFileModel, ReusedDecoderForgetsThePreviousFile)
{
    TempDir dir;
    Bytes packets;
    appendNullPackets(packets, 400, 204);
    writeFile(dir.path("a.ts"), packets);
    // Bytes of 0x11 hold no sync byte 0x47, so no packet size can be found.
    writeFile(dir.path("b.bin"), Bytes(20'000, 0x11));

    Examination e;
    ASSERT_TRUE(e.examine(dir.path("a.ts")));
    ASSERT_EQ(e.model.packetSize(), 204);
    ASSERT_TRUE(e.examine(dir.path("b.bin")));
    EXPECT_EQ(e.model.packetSize(), 0);
    EXPECT_EQ(e.model.beforeFirstPacket(), 0u);
    EXPECT_EQ(e.fileTree.dump(), "b.bin\n  No data in file\n");
}

// Examination reads blocks of B − s bytes until more than 10 MiB are in; every packet of those
// blocks is decoded once, except the partial one held back at the end.
TEST(PlayFileModel, ReadsTenMebibytesInSectorBlocks)
{
    TempDir dir;
    Bytes data;
    // About 20 MB, well past kExamineLimit, so examination stops before the end.
    appendNullPackets(data, 20'000'000 / 188);
    const std::string path = dir.path("big.ts");
    writeFile(path, data);

    zem::engine::InputFile file;
    ASSERT_EQ(file.open(path), 0);
    const unsigned sector = zem::engine::sectorSizeOf(file.fd());
    // A block is the buffer size for this sector minus one sector, matching what examination reads
    // per step.
    const std::size_t block = zem::engine::BlockBuffer::sizeFor(sector) - sector;
    // Reading stops after the first block that passes the limit: with a limit of 10 and blocks of
    // 4, that is 10 / 4 + 1 = 3 blocks.
    const std::size_t blocks = PlayFileModel::kExamineLimit / block + 1;

    Examination e;
    ASSERT_TRUE(e.examine(path));
    const CPID_List* pids = e.decoder.GetPacketDecoder().getPidList();
    ASSERT_NE(pids, nullptr);
    // Only whole packets of the bytes read are decoded; the packet cut off at the last block's end
    // is held back.
    EXPECT_EQ(pids->getTotalPcktCount(), blocks * block / 188);
    // The count comes from the file size, 106 382 packets, not from the decoded part.
    EXPECT_EQ(e.model.packetCount(), data.size() / 188);
}

TEST(PlayFileModel, RawAndSmpteFiles)
{
    TempDir dir;
    writeFile(dir.path("clip.smpte"), Bytes(2'700'000, 0x55));
    writeFile(dir.path("nothing.raw"), {});

    PlayFileModel smpte;
    smpte.setPath(dir.path("clip.smpte"));
    // An edit of 1 does not matter, since SMPTE time uses a fixed 270 Mbit/s: 21 600 000 bits is
    // 80 ms.
    smpte.setFileBitrateEdit(1);
    ASSERT_TRUE(smpte.examineRawFile(StreamFileKind::Smpte));
    EXPECT_EQ(smpte.playTimeMs(), 80);  // 2 700 000 bytes at 270 Mbit/s
    EXPECT_EQ(smpte.streamTimeAtEditsMs(), 80);
    RecordingTree tree;
    FileInformationTree::show(smpte, tree);
    // An SMPTE file lists only its name and size.
    EXPECT_EQ(tree.dump(), "clip.smpte\n  2.700.000 bytes\n");

    PlayFileModel raw;
    raw.setPath(dir.path("clip.smpte"));
    // 21 600 000 bits at 2 160 000 bit/s gives 10 s.
    raw.setOutputBitrateEdit(2'160'000);
    ASSERT_TRUE(raw.examineRawFile(StreamFileKind::Raw));
    EXPECT_EQ(raw.playTimeMs(), 10'000);
    // Raw data lasts as long as the output bitrate the edit holds now says.
    EXPECT_EQ(raw.streamTimeAtEditsMs(), 10'000);
    raw.setOutputBitrateEdit(4'320'000);
    // Doubling the edit halves the time to 5 s.
    EXPECT_EQ(raw.streamTimeAtEditsMs(), 5'000);
    raw.setOutputBitrateEdit(0);
    EXPECT_EQ(raw.streamTimeAtEditsMs(), PlayFileModel::kNoStreamTime);

    PlayFileModel empty;
    empty.setPath(dir.path("nothing.raw"));
    ASSERT_TRUE(empty.examineRawFile(StreamFileKind::Raw));
    // The tree is reused, and the dump shows only the new file, so show replaces earlier items.
    FileInformationTree::show(empty, tree);
    EXPECT_EQ(tree.dump(), "nothing.raw\n  No file selected\n");
}

}  // namespace
