// zemctl play through the real executable, against emulated boards served by the driver inside
// this test process on the wall clock, their play output written to files.

#include "EmulatedPlayBoards.h"
#include "TestSupport.h"

#include "zemctl/PlayCommand.h"
#include "zemctl/PlayProgress.h"

#include "engine/PlayRegisters.h"

#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace zemctl;
using namespace zemctl::test;

// The serial number of the first emulated board, as 'zemctl boards' lists it.
constexpr const char* kFirstSerial = "349335191553";
constexpr std::size_t kPacket = 188;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool isNull(const Bytes& ts, std::size_t offset)
{
    return ts[offset] == 0x47 && (ts[offset + 1] & 0x1F) == 0x1F && ts[offset + 2] == 0xFF;
}

// The stream without the null packets at its start and end.
Bytes trimNulls(const Bytes& ts)
{
    std::size_t first = 0;
    std::size_t last = ts.size() / kPacket * kPacket;
    while (first < last && isNull(ts, first))
        first += kPacket;
    while (last > first && isNull(ts, last - kPacket))
        last -= kPacket;
    return Bytes(ts.begin() + static_cast<std::ptrdiff_t>(first), ts.begin() + static_cast<std::ptrdiff_t>(last));
}

Bytes packetFile(std::size_t count)
{
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes p = packet(0x100 + static_cast<int>(i % 2), static_cast<int>(i / 2), 188, static_cast<std::uint8_t>(i % 71));
        data.insert(data.end(), p.begin(), p.end());
    }
    return data;
}

class PlayCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_boards.start(error, true)) << error;
        // 8000 packets: above the 1 MiB a looped file needs; permille 250 and 750 are packets 2000
        // and 6000.
        m_file = packetFile(8000);
        m_path = m_dir.path("packets.ts");
        writeFile(m_path, m_file);
    }

    // Waits until the device's output has taken data from its FIFO.
    bool waitForOutput()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (m_boards.device(0).playBytesDrained() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        return m_boards.device(0).playBytesDrained() > 0;
    }

    zem::engine::test::EmulatedPlayBoards m_boards;
    TempDir m_dir;
    Bytes m_file;
    std::string m_path;
};

// Two passes over the middle half: what left the board is exactly those packets twice, framed by
// null packets; the summary says how many passes played where.
TEST_F(PlayCommandTest, PlaysPassesOfARange)
{
    const ProcessResult r =
        runZemctl({"play", m_path, "--board", kFirstSerial, "--passes", "2", "--range", "250,750", "--bitrate", "100000000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("played 2 passes of " + m_path + " on board 0 (QVKAUSB, Hub 0, Port 1), ", 0), 0u) << r.out;

    Bytes expected;
    for (int pass = 0; pass < 2; ++pass)
        expected.insert(expected.end(), m_file.begin() + 2000 * kPacket, m_file.begin() + 6000 * kPacket);
    EXPECT_TRUE(trimNulls(readFile(m_boards.sinkPath(0))) == expected);
    EXPECT_FALSE(m_boards.device(0).playing());
    EXPECT_EQ(m_boards.device(0).registerWord(1) & zem::engine::playconfig::kOutputRunning, 0u);
    EXPECT_EQ(m_boards.device(0).registerWord(3), 100'000'000u);
}

// The same summary for scripts: how the play ended, passes, bytes out of the device, board.
TEST_F(PlayCommandTest, JsonSummary)
{
    const ProcessResult r = runZemctl({"play", m_path, "--board", kFirstSerial, "--passes", "2", "--range", "250,750",
                                       "--bitrate", "100000000", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Both passes of the file's bytes; the pads of null packets around them are not the file's.
    const std::uint64_t bytes = 2 * 4000 * kPacket;
    const std::string head = "{\n  \"file\": \"" + m_path +
                             "\",\n  \"board\": \"board 0 (QVKAUSB, Hub 0, Port 1)\",\n  \"serialNumber\": " + kFirstSerial +
                             ",\n  \"end\": \"finished\",\n  \"passes\": 2,\n  \"bytesPlayed\": " + std::to_string(bytes) +
                             ",\n  \"seconds\": ";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, ",\n  \"bitrate\": 100000000,\n  \"rangeStart\": 250,\n  \"rangeStop\": 750\n}\n")) << r.out;
}

TEST_F(PlayCommandTest, TheFirstFreeBoardOrTheDemoBoard)
{
    ProcessResult r = runZemctl({"play", m_path, "--bitrate", "100000000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "played 1 pass of " + m_path + " on board 0 ")) << r.out;
    EXPECT_TRUE(trimNulls(readFile(m_boards.sinkPath(0))) == m_file);

    r = runZemctl({"play", m_path, "--demo", "--bitrate", "100000000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file's bytes, not the pads of null packets before and after them.
    EXPECT_EQ(r.out.rfind("played 1 pass of " + m_path + " on the demo board, " + std::to_string(m_file.size()) +
                              " bytes in ",
                          0),
              0u)
        << r.out;
}

// Every failure of a play start says why, on one line, with status 1; wrong arguments give 2.
TEST_F(PlayCommandTest, FailuresSayWhy)
{
    writeFile(m_dir.path("small.ts"), packetFile(100));
    TempDir noBoards;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* mentions;
        bool refuseStart = false;
        bool withoutBoards = false;
    };
    const Case cases[] = {
        {"missing file", {"play", m_dir.path("missing.ts")}, 1, "File can not be found. It may be removed from the system."},
        {"a directory", {"play", m_dir.path("")}, 1, "File can not be opened. It may be in use by an other application"},
        {"not a stream", {"play", m_dir.path("text.ts")}, 1, "no transport stream found"},
        {"loop of a small file", {"play", m_dir.path("small.ts"), "--loop"}, 1,
         "File looping not allowed at files smaller the 1MB"},
        {"unknown serial", {"play", m_path, "--board", "12345"}, 1, "there is no board with serial number 12345"},
        {"no board", {"play", m_path}, 1, "no board was found (--demo plays to the demo board)", false, true},
        {"start refused", {"play", m_path, "--bitrate", "100000000"}, 1,
         "ZEMStation can not start the play on this device. Please reset the device and try again. If the problem "
         "persists, please contact us.",
         true},
        {"no file named", {"play"}, 2, "FILE is missing"},
    };
    writeFile(m_dir.path("text.ts"), Bytes(4096, 'x'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_boards.device(0).faults().refusePlayStart(c.refuseStart);
        const std::string runtime = std::getenv("QVUSB_RUNTIME_DIR");
        if (c.withoutBoards)
            ::setenv("QVUSB_RUNTIME_DIR", noBoards.path().c_str(), 1);
        const ProcessResult r = runZemctl(c.args);
        ::setenv("QVUSB_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(contains(r.err, c.mentions)) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.exitCode == 1) {
            EXPECT_EQ(r.err.rfind("zemctl: play: ", 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
    EXPECT_FALSE(m_boards.device(0).playing());
}

// A board that another process uses is left alone: asked for by its serial number the play is
// refused with the owner; without it there is no free board to take.
TEST_F(PlayCommandTest, ABoardInUseIsLeftAlone)
{
    ASSERT_EQ(runZemctl({"boards"}).exitCode, 0);
    qvapi::CQVDevices store(std::getenv("QVAPI_STORE_NAME"));
    CQvDeviceList list(store);
    _SBoardOpenParams first{};
    ASSERT_TRUE(list.GetFirstBoard(&first));
    ASSERT_TRUE(list.SetBoardUsed(&first, TRUE));
    const std::string owner = "in use by process " + std::to_string(::getpid());

    ProcessResult r = runZemctl({"play", m_path, "--board", kFirstSerial, "--bitrate", "100000000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, owner)) << r.err;
    r = runZemctl({"play", m_path, "--bitrate", "100000000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zemctl: play: every board is in use ('zemctl boards' says by which process)\n");
    EXPECT_EQ(m_boards.device(0).playBytesReceived(), 0u);

    std::uint32_t pid = 0;
    EXPECT_TRUE(list.GetBoardProcessID(&first, &pid));
    EXPECT_EQ(pid, static_cast<std::uint32_t>(::getpid()));
    list.SetBoardUsed(&first, FALSE);
}

// Ctrl+C ends an endless loop cleanly: the board stops playing and the command says so.
TEST_F(PlayCommandTest, CtrlCStopsTheLoop)
{
    ChildProcess child;
    ASSERT_TRUE(child.start(zemctlCommand({"play", m_path, "--loop", "--bitrate", "100000000"})));
    ASSERT_TRUE(waitForOutput());
    ::kill(child.pid(), SIGINT);
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("stopped after ", 0), 0u) << r.out;
    EXPECT_FALSE(m_boards.device(0).playing());
    EXPECT_EQ(m_boards.device(0).registerWord(1) & zem::engine::playconfig::kOutputRunning, 0u);
}

// The board leaves in the middle of a play: the command ends with the reason.
TEST_F(PlayCommandTest, DeviceGoneEndsThePlayWithAReason)
{
    ChildProcess child;
    ASSERT_TRUE(child.start(zemctlCommand({"play", m_path, "--loop", "--bitrate", "100000000"})));
    ASSERT_TRUE(waitForOutput());
    m_boards.device(0).unplug();
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "zemctl: play: board 0 (QVKAUSB, Hub 0, Port 1): The device was removed or stopped answering; "
                     "the play has ended.\n");
}

TEST(PlayProgressLine, ShowsWhereThePlayStands)
{
    zem::engine::PlayStatus status;
    status.state = zem::engine::PlayState::Playing;
    status.fileSize = 1'000'000;
    status.startByte = 250'000;
    status.stopByte = 750'000;
    status.bytesPlayed = 3 * 500'000 + 125'000;
    status.loopCount = 3;
    status.deviceFifoLevel = 4u << 20;
    status.outputRunning = true;
    status.elapsed = 3725s;
    EXPECT_EQ(PlayProgress::line(status, 5'000'000, 188),
              "playing  1:02:05  pos 37.5%  loop 3  5000000 bit/s  FIFO 50%  No errors detected");
    status.playErrors = 1u << 28;
    status.state = zem::engine::PlayState::Draining;
    status.elapsed = 5s;
    EXPECT_EQ(PlayProgress::line(status, 5'000'000, 188),
              "draining  0:00:05  pos 37.5%  loop 3  5000000 bit/s  FIFO 50%  Underflow");
}

TEST(PlayBoardChoice, SerialFreeOrDemo)
{
    std::vector<BoardEntry> entries(3);
    for (int i = 0; i < 3; ++i) {
        entries[static_cast<std::size_t>(i)].number = i;
        entries[static_cast<std::size_t>(i)].serialNumber = 100 + i / 2;  // two standards of board 100
    }
    entries[0].inUse = true;
    PlayOptions options;
    EXPECT_EQ(PlayCommand::choose(entries, options).entry->number, 1);
    options.board = BoardName::parse("101");
    EXPECT_EQ(PlayCommand::choose(entries, options).entry->number, 2);
    options.board = BoardName::parse("100");
    EXPECT_EQ(PlayCommand::choose(entries, options).entry->number, 0);  // in use: the claim says so
    options.board = BoardName::parse("107");
    EXPECT_TRUE(contains(PlayCommand::choose(entries, options).error, "no board with serial number 107"));
    options.board.reset();
    options.demo = true;
    const PlayBoardChoice demo = PlayCommand::choose(entries, options);
    EXPECT_FALSE(demo.entry.has_value());
    EXPECT_TRUE(demo.error.empty());
    options.demo = false;
    for (BoardEntry& e : entries)
        e.inUse = true;
    EXPECT_TRUE(contains(PlayCommand::choose(entries, options).error, "every board is in use"));
    EXPECT_TRUE(contains(PlayCommand::choose({}, options).error, "no board was found"));
}

}  // namespace
