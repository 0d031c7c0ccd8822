#include "engine/TimeStampFileConverter.h"

#include "streamlens/tests/support/TestFiles.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace streamlens::test;
using zem::engine::TimeStampFileConverter;
using zem::engine::UnitLayout;
using Result = TimeStampFileConverter::Result;

// A time-stamped recording: the multiplex in units of unitSize (192 or 208), each stamp a count.
Bytes stampedRecording(int unitSize, double seconds)
{
    MuxSpec shape;
    shape.packetSize = unitSize;
    shape.seconds = seconds;
    Bytes data = makeMultiplex(shape);
    for (std::size_t unit = 0; unit * unitSize < data.size(); ++unit) {
        std::uint8_t* stamp = data.data() + unit * unitSize + unitSize - 4;
        for (int b = 0; b < 4; ++b)
            stamp[b] = static_cast<std::uint8_t>(unit >> (8 * b));
    }
    return data;
}

// The plain stream a recording stands for: every whole unit that starts with a sync byte, without
// its last four bytes. Written independently of the converter's search on purpose.
Bytes withoutStamps(const Bytes& recording, int unitSize, std::size_t firstUnit = 0)
{
    Bytes plain;
    for (std::size_t at = firstUnit; at + unitSize <= recording.size(); at += unitSize) {
        if (recording[at] == 0x47)
            plain.insert(plain.end(), recording.begin() + at, recording.begin() + at + unitSize - 4);
    }
    return plain;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct DetectCase {
    const char* name;
    int packetSize;
    std::size_t garbage;
    UnitLayout expected;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class UnitDetection : public testing::TestWithParam<DetectCase> {};

TEST_P(UnitDetection, FindsTheLayoutAfterLeadingBytes)
{
    const DetectCase& c = GetParam();
    Bytes data(c.garbage, 0x00);
    for (int i = 0; i < 6; ++i) {
        const Bytes p = packet(0x100, i, c.packetSize, 0x00);
        data.insert(data.end(), p.begin(), p.end());
    }
    const UnitLayout layout = TimeStampFileConverter::detectUnits(data.data(), data.size());
    EXPECT_EQ(layout.unitSize, c.expected.unitSize);
    EXPECT_EQ(layout.payloadSize, c.expected.payloadSize);
    EXPECT_EQ(layout.timeStamped, c.expected.timeStamped);
    EXPECT_EQ(layout.offset, c.expected.offset);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UnitDetection,
                         testing::Values(DetectCase{"Plain188", 188, 0, {188, 188, false, 0}},
                                         DetectCase{"Stamped192", 192, 17, {192, 188, true, 17}},
                                         DetectCase{"Plain204", 204, 3, {204, 204, false, 3}},
                                         DetectCase{"Stamped208", 208, 100, {208, 204, true, 100}}),
                         [](const testing::TestParamInfo<DetectCase>& caseInfo) { return caseInfo.param.name; });

TEST(UnitDetection, NeedsFourSyncBytesInsideTheBytes)
{
    Bytes data;
    for (int i = 0; i < 4; ++i) {
        const Bytes p = packet(0x100, i, 192, 0x00);
        data.insert(data.end(), p.begin(), p.end());
    }
    // The fourth sync byte is the last one tested; cut it off and nothing is found.
    EXPECT_TRUE(TimeStampFileConverter::detectUnits(data.data(), 3 * 192 + 1).found());
    EXPECT_FALSE(TimeStampFileConverter::detectUnits(data.data(), 3 * 192).found());
}

struct ConvertCase {
    const char* name;
    int unitSize;
    double seconds;
    // Units whose sync byte is damaged: from the first unit, or from the end when negative.
    std::vector<long> damagedUnits;
    std::size_t leadingGarbage;
    std::size_t trailingPartial;
    // Damaged units in a row are skipped by one forward search; at the start the layout detection
    // skips them.
    std::uint64_t resyncs;
};


void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class InPlaceConversion : public testing::TestWithParam<ConvertCase> {};

TEST_P(InPlaceConversion, LeavesThePlainStreamUnderTheNameAndTheOldFileAsBackup)
{
    const ConvertCase& c = GetParam();
    const Bytes units = stampedRecording(c.unitSize, c.seconds);
    Bytes recording(c.leadingGarbage, 0x5A);
    recording.insert(recording.end(), units.begin(), units.end());
    recording.insert(recording.end(), units.begin(), units.begin() + static_cast<long>(c.trailingPartial));
    const std::size_t unitCount = units.size() / c.unitSize;
    for (long unit : c.damagedUnits)
        recording[c.leadingGarbage + (unit < 0 ? unitCount + unit : unit) * c.unitSize] = 0x00;

    TempDir dir;
    const std::string path = dir.path("a.ts");
    writeFile(path, recording);
    chmod(path.c_str(), 0640);

    TimeStampFileConverter converter;
    ASSERT_EQ(converter.convert(path), Result::Converted) << converter.errorCode();

    const Bytes converted = readFile(path);
    const Bytes expected = withoutStamps(recording, c.unitSize, c.leadingGarbage);
    const std::size_t wholeUnits = unitCount - c.damagedUnits.size();
    EXPECT_EQ(converted.size(), wholeUnits * (c.unitSize - 4));
    EXPECT_TRUE(converted == expected);
    EXPECT_TRUE(readFile(path + ".backup") == recording);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(converter.resyncCount(), c.resyncs);
    EXPECT_EQ(converter.fileSize(), recording.size());
    EXPECT_EQ(converter.bytesRead(), recording.size());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, InPlaceConversion,
    testing::Values(ConvertCase{"M2ts192", 192, 0.5, {}, 0, 0, 0},
                    ConvertCase{"Stamped208", 208, 0.5, {}, 0, 0, 0},
                    ConvertCase{"GarbageBeforeFirstUnit", 192, 0.2, {}, 77, 0, 0},
                    ConvertCase{"PartialUnitAtTheEndIsDropped", 192, 0.2, {}, 0, 100, 0},
                    ConvertCase{"DamagedUnitInTheMiddle", 192, 0.2, {500}, 0, 0, 1},
                    // 1 MiB / 192 = 5461.33: the unit before the first block boundary and the one
                    // across it, so the forward search has to go on in the next block.
                    ConvertCase{"DamagedAcrossTheBlockBoundary", 192, 1.0, {5460, 5461}, 0, 0, 1},
                    ConvertCase{"DamagedFirstUnits", 208, 0.2, {0, 1}, 0, 0, 0},
                    // Fewer than four units follow: the search at the end of the file takes a
                    // whole unit whose following sync bytes, as far as there are any, are right.
                    ConvertCase{"DamagedUnitBeforeTheLastTwo", 192, 0.2, {-3}, 0, 0, 1},
                    ConvertCase{"DamagedLastUnit", 192, 0.2, {-1}, 0, 0, 1}),
    [](const testing::TestParamInfo<ConvertCase>& caseInfo) { return caseInfo.param.name; });

TEST(InPlaceConversion, LeavesAPlainStreamAlone)
{
    MuxSpec shape;
    shape.seconds = 0.2;
    const Bytes plain = makeMultiplex(shape);
    TempDir dir;
    const std::string path = dir.path("plain.ts");
    writeFile(path, plain);

    TimeStampFileConverter converter;
    EXPECT_EQ(converter.convert(path), Result::NotTimeStamped);
    EXPECT_TRUE(readFile(path) == plain);
    EXPECT_FALSE(fileExists(path + ".backup"));
}

TEST(InPlaceConversion, NeverReplacesAnExistingBackup)
{
    const Bytes recording = stampedRecording(192, 0.2);
    const Bytes olderBackup(1000, 0xAB);
    TempDir dir;
    const std::string path = dir.path("a.ts");
    writeFile(path, recording);
    writeFile(path + ".backup", olderBackup);

    TimeStampFileConverter converter;
    EXPECT_EQ(converter.convert(path), Result::BackupExists);
    EXPECT_TRUE(readFile(path) == recording);
    EXPECT_TRUE(readFile(path + ".backup") == olderBackup);
}

TEST(InPlaceConversion, MissingFileChangesNothing)
{
    TempDir dir;
    TimeStampFileConverter converter;
    EXPECT_EQ(converter.convert(dir.path("gone.ts")), Result::Failed);
    EXPECT_EQ(converter.errorCode(), ENOENT);
    EXPECT_FALSE(fileExists(dir.path("gone.ts")));
    EXPECT_FALSE(fileExists(dir.path("gone.ts.backup")));
}

// Files this process writes may not grow beyond `bytes` while it lives; a write past the limit
// fails with EFBIG (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_savedAction);
        const rlimit limit{bytes, m_saved.rlim_max};
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        sigaction(SIGXFSZ, &m_savedAction, nullptr);
    }
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    struct sigaction m_savedAction {};
    bool m_active = false;
};

// The disk fills half way through: the old file is back under its name, unchanged, and neither
// the partial output nor a backup is left behind.
TEST(InPlaceConversion, WriteFailureHalfWayRestoresTheOriginal)
{
    const Bytes recording = stampedRecording(192, 1.0);
    ASSERT_GT(recording.size(), 2 * TimeStampFileConverter::kBlockSize);
    TempDir dir;
    const std::string path = dir.path("a.ts");
    writeFile(path, recording);

    TimeStampFileConverter converter;
    Result result;
    {
        FileSizeLimit limit(recording.size() / 2);
        ASSERT_TRUE(limit.active());
        result = converter.convert(path);
    }
    EXPECT_EQ(result, Result::Failed);
    EXPECT_EQ(converter.errorCode(), EFBIG);
    EXPECT_TRUE(converter.originalRestored());
    ASSERT_TRUE(fileExists(path));
    EXPECT_TRUE(readFile(path) == recording);
    EXPECT_FALSE(fileExists(path + ".backup"));
    EXPECT_GT(converter.bytesRead(), 0u);
}

}  // namespace
