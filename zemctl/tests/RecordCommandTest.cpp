// zemctl record and zemctl monitor through the real executable, against an emulated board served
// by the driver inside this test process on the wall clock, its input fed from a file.

#include "EmulatedPlayBoards.h"
#include "TestSupport.h"

#include "engine/RecordConfigWord.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace zemctl::test;

// Bytes in each transport stream packet; the source file and the checks below use only this size.
constexpr std::size_t kPacket = 188;
// 21000 is a multiple of three, so each loop of the file ends on a whole round of PIDs 0x100,
// 0x101 and 0x102 (7000 rounds); the file is 3,948,000 bytes, under 0.8 s of input at the rate
// below.
constexpr std::size_t kSourcePackets = 21000; // whole rounds of the three PIDs
// The rate is in bits per second, so kInputRate / 8 is 5,000,000 bytes per second of recorded
// data.
constexpr std::uint64_t kInputRate = 40'000'000; // 5 MB/s

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The 13-bit PID is the low five bits of byte 1 followed by byte 2, e.g. bytes 0x41 0x01 give
// 0x101.
std::uint16_t pidOf(const std::uint8_t* p) { return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// Packets on three PIDs, each carrying its index, so that one out of place shows.
Bytes sourceFile()
{
    Bytes data;
    for (std::size_t i = 0; i < kSourcePackets; ++i) {
        // The PID cycles through 0x100, 0x101 and 0x102, so every third packet shares a PID.
        Bytes p = packet(0x100 + static_cast<int>(i % 3), static_cast<int>(i & 0x0F), kPacket, static_cast<std::uint8_t>(i));
        // Bytes 4 to 7 are overwritten with the packet's index, least significant byte first; for
        // example, i = 300 gives 0x2C 0x01 0x00 0x00.
        for (int b = 0; b < 4; ++b)
            p[4 + b] = static_cast<std::uint8_t>(i >> (8 * b));
        data.insert(data.end(), p.begin(), p.end());
    }
    return data;
}

// Reads back the index written by sourceFile(); p[7] is widened before the 24-bit shift so a high
// byte of 0x80 or more does not overflow int.
std::size_t indexOf(const std::uint8_t* p) { return p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::size_t>(p[7]) << 24); }

// Whether `file` is whole packets of `source`, looped, from the packet the file starts with.
::testing::AssertionResult holdsSourcePackets(const Bytes& file, const Bytes& source)
{
    // An empty file fails too, so a recording that captured nothing is not reported as a match.
    if (file.empty() || file.size() % kPacket != 0)
        return ::testing::AssertionFailure() << file.size() << " bytes are not whole packets";
    // A recording may start anywhere in the looped input, so the first packet's own index sets
    // where the comparison begins in the source.
    const std::size_t first = indexOf(file.data());
    // The modulo binds before the multiply, so the source offset wraps: with first = 20999, file
    // packet 1 is compared with source packet 0.
    for (std::size_t i = 0; i < file.size() / kPacket; ++i)
        if (std::memcmp(&file[i * kPacket], &source[(first + i) % kSourcePackets * kPacket], kPacket) != 0)
            return ::testing::AssertionFailure() << "packet " << i << " differs";
    return ::testing::AssertionSuccess();
}

class RecordCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_source = sourceFile();
        writeFile(m_dir.path("source.ts"), m_source);
        // The emulated board's record input plays this file at kInputRate, looping, which is why
        // holdsSourcePackets allows wrapping.
        m_boards.setRecordSource(m_dir.path("source.ts"), kInputRate);
        std::string error;
        ASSERT_TRUE(m_boards.start(error, true)) << error;
    }
    // Polls every 5 ms for up to 20 s until device 0 has delivered 1,000,000 bytes, about 0.2 s of
    // input; returns whether that amount was reached.
    bool waitForCapture()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (m_boards.device(0).recordBytesDelivered() < 1'000'000 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        return m_boards.device(0).recordBytesDelivered() >= 1'000'000;
    }

    TempDir m_dir;
    Bytes m_source;
    zem::engine::test::EmulatedPlayBoards m_boards;
};

TEST_F(RecordCommandTest, RecordsWhatTheBoardSentForTheSecondsAsked)
{
    const std::string out = m_dir.path("rec.ts");
    const ProcessResult r = runZemctl({"record", out, "--seconds", "2", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes file = readFile(out);
    EXPECT_TRUE(holdsSourcePackets(file, m_source));
    // The whole stream from its first packet: the FIFO was reset before the capture started.
    EXPECT_EQ(indexOf(file.data()), 0u);
    // Two seconds at 5,000,000 bytes per second is 10,000,000 bytes; the upper bound of 15,000,000
    // allows up to a further second of slack.
    EXPECT_GT(file.size(), kInputRate / 8 * 2);
    EXPECT_LT(file.size(), kInputRate / 8 * 3);
    // These fragments pin the JSON layout: two-space indentation, the files array, and a byte
    // count equal to the file actually written.
    for (const std::string& part : {"\"files\": [\n    \"" + out + "\"\n  ]", "\"bytesWritten\": " + std::to_string(file.size()),
                                   std::string("\"packetSize\": 188"), std::string("\"overflow\": false"),
                                   std::string("\"end\": \"done\"")})
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    // After the command exits, the capture-running bit in register word 0 must be clear, so the
    // board is not left capturing.
    EXPECT_EQ(m_boards.device(0).registerWord(0) & zem::engine::recordconfig::kCaptureRunning, 0u);
}

// A ring of three files by size: -0, -1, -2, then -0 again, each whole packets of the stream.
TEST_F(RecordCommandTest, LoopFilesGoRoundUntilCtrlC)
{
    const std::string out = m_dir.path("ring.ts");
    ChildProcess child;
    ASSERT_TRUE(child.start(zemctlCommand({"record", out, "--megabytes", "1", "--loop-files", "3", "--json"})));
    // Five files of a little more than 1 MiB at 5 MB/s, with the restarts between them.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    // Waits for 6.5 MB delivered, or gives up after 30 s, before sending SIGINT to the child.
    while (m_boards.device(0).recordBytesDelivered() < 6'500'000 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);
    ::kill(child.pid(), SIGINT);
    const ProcessResult r = child.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file list must show the ring wrapping from ring-2 back to ring-0, which needs at least
    // four file starts.
    EXPECT_TRUE(contains(r.out, "\"" + m_dir.path("ring-0.ts") + "\",\n    \"" + m_dir.path("ring-1.ts") + "\",\n    \"" +
                                    m_dir.path("ring-2.ts") + "\",\n    \"" + m_dir.path("ring-0.ts") + "\""))
        << r.out;
    // Ended by Ctrl+C, as the other commands say it.
    EXPECT_TRUE(contains(r.out, "\"end\": \"stopped\"")) << r.out;
    // The suffix never goes past 2, and the name passed on the command line is never created
    // itself.
    EXPECT_FALSE(fileExists(m_dir.path("ring-3.ts")));
    EXPECT_FALSE(fileExists(out));
    for (const char* name : {"ring-0.ts", "ring-1.ts", "ring-2.ts"}) {
        const Bytes file = readFile(m_dir.path(name));
        if (file.empty())
            continue; // the one Ctrl+C caught as it began
        EXPECT_TRUE(holdsSourcePackets(file, m_source)) << name;
    }
}

TEST_F(RecordCommandTest, TimeStampsAndPidFilter)
{
    const std::string out = m_dir.path("stamped.ts");
    const ProcessResult r = runZemctl({"record", out, "--seconds", "1", "--timestamps", "--pids", "0x101"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes file = readFile(out);
    ASSERT_GT(file.size(), 1000u * 192);
    ASSERT_EQ(file.size() % 192, 0u);
    // Clock ticks per input packet at 27 MHz: 188 × 8 × 27e6 / 40e6 = 1015.2, so consecutive PID
    // 0x101 packets are 3045.6 ticks apart.
    const double ticksPerPacket = kPacket * 8 * 27e6 / kInputRate;
    std::uint32_t previous = 0;
    for (std::size_t offset = 0; offset < file.size(); offset += 192) {
        ASSERT_EQ(file[offset], 0x47) << offset;
        ASSERT_EQ(pidOf(&file[offset]), 0x101) << offset;
        // The stamp is the four bytes after each 188-byte packet, most significant first.
        const std::uint32_t stamp = (static_cast<std::uint32_t>(file[offset + 188]) << 24) | (file[offset + 189] << 16) |
                                    (file[offset + 190] << 8) | file[offset + 191];
        // Every third packet of the input passes: three packets' time apart.
        if (offset > 0) {
            // The difference is taken in uint32_t, so a stamp that wraps past 2^32 still gives the
            // small forward gap.
            ASSERT_NEAR(static_cast<double>(stamp - previous), 3 * ticksPerPacket, 1.0) << offset;
        }
        previous = stamp;
    }
}

TEST_F(RecordCommandTest, UnplugEndsTheRecordingWithAReasonAndTheFileValid)
{
    const std::string out = m_dir.path("unplugged.ts");
    ChildProcess child;
    ASSERT_TRUE(child.start(zemctlCommand({"record", out})));
    // The board is unplugged only after capture has delivered data, plus 200 ms more, so the file
    // is non-empty when checked.
    ASSERT_TRUE(waitForCapture());
    std::this_thread::sleep_for(200ms);
    m_boards.device(0).unplug();
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "zemctl: record: The device was removed or stopped delivering data")) << r.err;
    EXPECT_TRUE(holdsSourcePackets(readFile(out), m_source));
}

TEST_F(RecordCommandTest, AFullDiskEndsTheRecordingWithAReasonAndTheFileValid)
{
    const std::string mountPoint = m_dir.path("small");
    std::filesystem::create_directory(mountPoint);
    // Mounting needs privileges the test may lack, so the case is skipped rather than failed.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "); the disk-full recording needs one";
    // Five seconds is about 25,000,000 bytes, far more than the 2 MiB filesystem holds, so the
    // write must fail with ENOSPC.
    const ProcessResult r = runZemctl({"record", mountPoint + "/rec.ts", "--seconds", "5"});
    // The file is read before the unmount because it lives only on the tmpfs.
    const Bytes file = readFile(mountPoint + "/rec.ts");
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(contains(r.err, std::strerror(ENOSPC))) << r.err;
    // More than 1,000,000 bytes means the recording ran until the disk filled rather than failing
    // at once.
    EXPECT_GT(file.size(), 1'000'000u);
    EXPECT_TRUE(holdsSourcePackets(file, m_source));
}

// A file that cannot be made is refused with the system's reason, not the station's guess that
// another program uses it.
TEST_F(RecordCommandTest, AFileThatCannotBeCreatedSaysWhy)
{
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"missing directory", m_dir.path("no/such/dir/rec.ts"),
         "cannot create " + m_dir.path("no/such/dir/rec.ts") + ": the directory " + m_dir.path("no/such/dir") +
             " does not exist"},
        {"a directory", m_dir.path(""), "cannot create " + m_dir.path("") + ": " + std::strerror(EISDIR)},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        const ProcessResult r = runZemctl({"record", c.path, "--seconds", "1"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "zemctl: record: " + c.reason + "\n");
        EXPECT_FALSE(contains(r.err, "in use by another program")) << r.err;
        EXPECT_EQ(r.out, "");
        // A refused file must not leave capture running on the board.
        EXPECT_EQ(m_boards.device(0).registerWord(0) & zem::engine::recordconfig::kCaptureRunning, 0u);
    }
}

TEST_F(RecordCommandTest, MonitorAnalysesAndPrintsTheTrees)
{
    const ProcessResult text = runZemctl({"monitor", "--seconds", "1"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // rfind with position 0 tests that the output starts with the PID list.
    EXPECT_EQ(text.out.rfind("Pid list\n", 0), 0u) << text.out;
    EXPECT_TRUE(contains(text.out, "\nProgram Information")) << text.out;

    const ProcessResult json = runZemctl({"monitor", "--seconds", "1", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    for (const char* part : {"\"packetSize\": 188", "\"pids\": [", "\"programs\": [", "\"pidTree\": [", "\"programTree\": ["})
        EXPECT_TRUE(contains(json.out, part)) << part << "\n" << json.out;
    // The trailing comma makes this match only a byte count of exactly zero.
    EXPECT_FALSE(contains(json.out, "\"bytesReceived\": 0,")) << json.out;
}

} // namespace
