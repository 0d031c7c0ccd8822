// The recording engine on an emulated board fed from a file, through qvapi and the driver: what
// reaches the disk is what the board sent, the files of a loop recording start and end on packet
// boundaries, and a full disk or an unplugged board stop the recording with the file valid.
#include "EmulatedPlayBoards.h"
#include "SmallLoopDisk.h"
#include "SmallTmpfs.h"

#include "engine/DecoderWithTrees.h"
#include "engine/RecordFileName.h"
#include "engine/RecordLimit.h"
#include "engine/RecordRegisters.h"
#include "engine/RecordThread.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DriverCounterReader.h"
#include "qvapi/Registers.h"

#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <thread>
#include <unistd.h>

namespace zem::engine {
namespace {

using namespace std::chrono_literals;
using streamlens::test::Bytes;
using streamlens::test::readFile;
using streamlens::test::TempDir;
using test::ClaimedBoard;
using test::EmulatedPlayBoards;

constexpr std::uint64_t kFullRate = 214'000'000;
constexpr RecordTiming kFastTiming{1ms};

std::uint16_t pidOf(const std::uint8_t* packet)
{
    return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}

// Packets on a few PIDs in turn, each carrying its index, so that one out of place shows.
Bytes makeSource(std::size_t packetSize, std::size_t packets)
{
    static const std::uint16_t pids[] = {0x0030, 0x0100, 0x0101, 0x0102, 0x1FFF};
    Bytes out;
    for (std::size_t i = 0; i < packets; ++i) {
        const std::uint16_t pid = pids[i % std::size(pids)];
        Bytes p = streamlens::test::packet(pid, static_cast<int>(i & 0x0F), static_cast<int>(packetSize),
                                           static_cast<std::uint8_t>(i * 13));
        for (int b = 0; b < 4; ++b)
            p[4 + b] = static_cast<std::uint8_t>(i >> (8 * b));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::uint32_t indexOf(const std::uint8_t* packet)
{
    return packet[4] | (packet[5] << 8) | (packet[6] << 16) | (static_cast<std::uint32_t>(packet[7]) << 24);
}

// Whether `file` is whole packets of `source` (packet size `size`), looped, from `firstPacket` on.
::testing::AssertionResult holdsSourcePackets(const Bytes& file, const Bytes& source, std::size_t size,
                                             std::size_t firstPacket = 0)
{
    if (file.size() % size != 0)
        return ::testing::AssertionFailure() << file.size() << " bytes are not whole packets of " << size;
    const std::size_t packets = source.size() / size;
    for (std::size_t i = 0; i < file.size() / size; ++i) {
        const std::size_t from = (firstPacket + i) % packets * size;
        if (std::memcmp(&file[i * size], &source[from], size) != 0)
            return ::testing::AssertionFailure() << "packet " << i << " of the file differs";
    }
    return ::testing::AssertionSuccess();
}

class RecordThreadTest : public testing::Test {
protected:
    void TearDown() override { m_board.reset(); }

    // Boards whose input carries `source` at `rate` (nothing: the generated stream at the
    // emulator's rate), and the first one claimed and prepared as the record tab leaves it for
    // `setup`.
    void startBoards(const Bytes& source, std::uint64_t rate, const RecordSetup& setup = {})
    {
        m_source = source;
        if (!source.empty()) {
            streamlens::test::writeFile(m_temp.path("source.ts"), source);
            m_boards.setRecordSource(m_temp.path("source.ts"), rate);
        }
        std::string error;
        ASSERT_TRUE(m_boards.start(error)) << error;
        m_board = std::make_unique<ClaimedBoard>(m_boards.devicePath(0));
        ASSERT_NE(m_board->get(), nullptr);
        ASSERT_TRUE(programRecordFpga(**m_board, setup.kind)) << (*m_board)->GetLastErrorString();
        ASSERT_TRUE(applyRecordSetup(**m_board, setup));
        m_engine.setDecoder(&m_decoder.decoder);
        m_engine.setAnalyzerOn(true);
    }

    // Device time in steps; after each, waits until the engine has taken what the board sent, so
    // that the test never outruns the capture thread.
    void run(std::chrono::milliseconds duration, std::chrono::milliseconds step = 20ms)
    {
        for (auto passed = 0ms; passed < duration; passed += step) {
            m_boards.device(0).advance(step);
            waitForDrain();
        }
    }
    // Until the driver's record ring is empty: the board's completions are in it once advance()
    // returns, so the engine has then taken all that was sent.
    void waitForDrain()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (m_engine.isRunning() && recordRingFill() > 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
    }
    std::uint32_t recordRingFill()
    {
        std::uint32_t values[6] = {};
        std::uint32_t length = 0;
        if (!(*m_board)->GetFifoStatus(values, sizeof(values), &length) || length < 8)
            return 0;
        return values[1];
    }
    void waitForThreadEnd()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!m_engine.threadEnded() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(m_engine.threadEnded());
    }
    void startRecording(const std::string& path, unsigned packetSize, int index = -1)
    {
        recordFifoResetStrobe(**m_board, 1ms);
        m_engine.setPacketSize(packetSize);
        ASSERT_TRUE(m_engine.startFile(**m_board, path, index)) << m_engine.message();
        ASSERT_EQ(m_engine.state(), RecordState::Recording);
    }
    std::uint32_t statusWord()
    {
        (*m_board)->GetRegisters();
        CQvRegisters registers(m_board->get());
        return registers.registry().words[qvapi::kWordStatusError];
    }
    std::uint64_t driverOverflow()
    {
        qvusb::QvDriverCounters counters{};
        EXPECT_TRUE(qvapi::readDriverCounters(m_boards.devicePath(0).c_str(), &counters));
        return counters.recordOverflowBytes;
    }

    void recordUntilTheDiskIsFull(const std::string& directory, std::uint64_t* fileSize);

    test::FastFpgaLoads m_fastLoads;
    TempDir m_temp;
    EmulatedPlayBoards m_boards;
    std::unique_ptr<ClaimedBoard> m_board;
    Bytes m_source;
    DecoderWithTrees<streamlens::test::RecordingTree> m_decoder;
    CRecordThread m_engine{Forwarders{}, kFastTiming};
};

TEST_F(RecordThreadTest, TheFileHoldsTheBytesTheBoardSent)
{
    struct Case {
        const char* name;
        std::size_t inputPacket;
        bool timeStamping;
        std::size_t recorded;
    };
    for (const Case c : {Case{"188", 188, false, 188}, Case{"204", 204, false, 204}, Case{"stamped", 188, true, 192}}) {
        SCOPED_TRACE(c.name);
        RecordSetup setup;
        setup.timeStamping = c.timeStamping;
        startBoards(makeSource(c.inputPacket, 3000), kFullRate, setup);
        // The packet size as a front end learns it: from word 7.
        ASSERT_EQ(recordedPacketSize(StreamFileKind::Dvb, recordstatus::inputPacketSize(statusWord()), c.timeStamping),
                  static_cast<int>(c.recorded));
        const std::string path = m_temp.path(std::string("rec-") + c.name + ".ts");
        startRecording(path, static_cast<unsigned>(c.recorded));
        run(1s);
        const std::uint64_t received = m_engine.bytesReceived();
        ASSERT_TRUE(m_engine.stopFile(**m_board));
        EXPECT_EQ(m_engine.state(), RecordState::Idle);
        EXPECT_EQ(m_engine.lastEnd(), RecordEnd::Stopped);

        const Bytes file = readFile(path);
        EXPECT_EQ(file.size(), m_engine.bytesWritten());
        // All that arrived but the piece of a packet the stop cut.
        EXPECT_EQ(file.size(), received / c.recorded * c.recorded);
        EXPECT_GT(file.size(), kFullRate / 8 * 9 / 10);
        EXPECT_EQ(m_boards.device(0).recordBytesLost(), 0u);
        EXPECT_EQ(driverOverflow(), 0u);
        if (!c.timeStamping) {
            EXPECT_TRUE(holdsSourcePackets(file, m_source, c.recorded));
        } else {
            // Each packet of the source, with the 27 MHz time of its arrival behind it.
            Bytes packets;
            const double ticksPerPacket = 188 * 8 * 27e6 / kFullRate;
            for (std::size_t i = 0; i < file.size() / 192; ++i) {
                const std::uint8_t* unit = &file[i * 192];
                packets.insert(packets.end(), unit, unit + 188);
                const std::uint32_t stamp = (static_cast<std::uint32_t>(unit[188]) << 24) | (unit[189] << 16) |
                                            (unit[190] << 8) | unit[191];
                ASSERT_NEAR(static_cast<double>(stamp), static_cast<double>(i) * ticksPerPacket, 1.0) << i;
            }
            EXPECT_TRUE(holdsSourcePackets(packets, m_source, 188));
        }
        // The analysis saw the same stream.
        EXPECT_EQ(m_decoder.decoder.GetPacketSize(), static_cast<int>(c.recorded));
        m_board.reset();
        m_boards.stop();
    }
}

// Loop recording with count 3, by size and by time: name-0, name-1, name-2, then name-0 again; each
// file holds consecutive whole packets of the source from a packet boundary on.
TEST_F(RecordThreadTest, LoopRecordingGoesRoundThreeNumberedFiles)
{
    struct Case {
        const char* name;
        RecordLimitKind kind;
        std::uint32_t size;
    };
    for (const Case c : {Case{"by size", RecordLimitKind::MBytes, 1}, Case{"by time", RecordLimitKind::Seconds, 1}}) {
        SCOPED_TRACE(c.name);
        // 2 MB/s: a file of 1 MiB takes half a second, one of a second 2 MB.
        // Longer than the four files, so that a packet's index says where in the stream it is.
        startBoards(makeSource(188, 60000), 16'000'000);
        const std::string path = m_temp.path(std::string("loop ") + c.name + ".ts");
        const RecordLimit limit(c.kind, c.size);
        LoopFileIndex index(3);
        index.restart();
        startRecording(path, 188, index.current());
        std::vector<std::uint32_t> firstPackets; // the source packet each file starts with, in order
        std::vector<int> order{index.current()};
        std::uint64_t tenths = 0;
        for (int turn = 0; turn < 200 && order.size() < 5; ++turn) {
            run(100ms, 100ms);
            ++tenths;
            if (!limit.check(tenths, m_engine.bytesWritten(), true).passed)
                continue;
            const std::string done = loopFileName(path, index.current());
            ASSERT_TRUE(m_engine.nextLoopFile(**m_board, path, index.advance(), 1ms)) << m_engine.message();
            const Bytes file = readFile(done);
            ASSERT_GE(file.size(), 188u);
            if (c.kind == RecordLimitKind::MBytes)
                EXPECT_GT(file.size(), RecordLimit::kMiB);
            else
                EXPECT_GT(file.size(), 1'900'000u);
            firstPackets.push_back(indexOf(file.data()));
            EXPECT_TRUE(holdsSourcePackets(file, m_source, 188, firstPackets.back())) << done;
            order.push_back(index.current());
            tenths = 0;
        }
        m_engine.stopFile(**m_board);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1}));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(streamlens::test::fileExists(loopFileName(path, i))) << i;
        EXPECT_FALSE(streamlens::test::fileExists(loopFileName(path, 3)));
        // Each file starts later in the stream than the one before; the fourth took the first one's name.
        ASSERT_EQ(firstPackets.size(), 4u);
        for (std::size_t i = 1; i < firstPackets.size(); ++i)
            EXPECT_GT(firstPackets[i], firstPackets[i - 1]) << i;
        EXPECT_EQ(indexOf(readFile(loopFileName(path, 0)).data()), firstPackets[3]);
        m_board.reset();
        m_boards.stop();
    }
}

// Disk full: the recording stops with the system's reason, the file holds whole packets that all
// match the source from its first on, and the board and engine go on working. `directory` is on
// the full-to-be disk.
void RecordThreadTest::recordUntilTheDiskIsFull(const std::string& directory, std::uint64_t* fileSize)
{
    startBoards(makeSource(188, 4000), 40'000'000);
    const std::string path = directory + "/rec.ts";
    startRecording(path, 188);
    for (int i = 0; i < 100 && m_engine.isRunning(); ++i)
        run(50ms, 50ms);
    waitForThreadEnd();
    const std::uint64_t received = m_engine.bytesReceived();
    m_engine.stopCapture(**m_board);
    EXPECT_EQ(m_engine.state(), RecordState::Idle);
    EXPECT_EQ(m_engine.lastEnd(), RecordEnd::WriteFailed);
    EXPECT_EQ(m_engine.lastError(), ENOSPC);
    EXPECT_NE(m_engine.endMessage().find(std::strerror(ENOSPC)), std::string::npos) << m_engine.endMessage();
    const Bytes file = readFile(path);
    EXPECT_EQ(file.size(), m_engine.bytesWritten());
    EXPECT_LT(file.size(), received);
    EXPECT_TRUE(holdsSourcePackets(file, m_source, 188));
    *fileSize = file.size();

    // Still usable: a recording to a disk with room runs.
    const std::string again = m_temp.path("again.ts");
    startRecording(again, 188);
    run(100ms);
    EXPECT_TRUE(m_engine.stopFile(**m_board));
    EXPECT_EQ(m_engine.lastEnd(), RecordEnd::Stopped);
    EXPECT_GT(readFile(again).size(), 0u);
    EXPECT_TRUE(holdsSourcePackets(readFile(again), m_source, 188, indexOf(readFile(again).data()) % 4000));
}

// A tmpfs takes no direct writes: the file is written through the cache.
TEST_F(RecordThreadTest, ADiskThatFillsUpEndsTheRecordingWithTheFileValid)
{
    const test::SmallTmpfs small(m_temp.path("small"), "3m");
    if (!small.mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << small.error()
                     << "); the disk-full recording needs one";
    std::uint64_t size = 0;
    recordUntilTheDiskIsFull(small.directory(), &size);
    EXPECT_GT(size, 2'000'000u);
}

// A disk that takes direct writes, as recordings are written where they can be: the direct write
// that finds the disk full ends the recording the same way, and the file has what reached the
// disk before, up to the disk's last few blocks.
TEST_F(RecordThreadTest, ADiskThatFillsUpUnderDirectWritesEndsTheRecordingWithTheFileValid)
{
    const test::SmallLoopDisk disk(m_temp.path("ext4"), 8u << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "a small ext4 cannot be made and mounted here (" << disk.error()
                     << "); the direct disk-full recording needs one";
    // The disk takes direct writes, so the recording's are.
    const std::string probe = disk.directory() + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    const std::uint64_t room = disk.freeBytes();
    ASSERT_GT(room, 4'000'000u);

    std::uint64_t size = 0;
    recordUntilTheDiskIsFull(disk.directory(), &size);
    EXPECT_GT(size + CRecordThread::kBlockLength, room) << "of " << room << " bytes free";
}

// Unplugged in the middle: no crash, the file is closed and holds whole packets of what arrived,
// and the engine is idle once the front has stopped the capture.
TEST_F(RecordThreadTest, AnUnpluggedBoardEndsTheRecordingWithTheFileValid)
{
    startBoards(makeSource(188, 4000), 40'000'000);
    const std::string path = m_temp.path("unplugged.ts");
    startRecording(path, 188);
    run(300ms);
    const std::uint64_t before = m_engine.bytesReceived();
    m_boards.device(0).unplug();
    waitForThreadEnd();
    EXPECT_TRUE(m_engine.isWriting()); // until the front stops it
    m_engine.stopCapture(**m_board);
    EXPECT_EQ(m_engine.state(), RecordState::Idle);
    EXPECT_FALSE(m_engine.isWriting());
    EXPECT_EQ(m_engine.lastEnd(), RecordEnd::DeviceGone);
    EXPECT_FALSE(m_engine.endMessage().empty());
    const Bytes file = readFile(path);
    EXPECT_EQ(file.size(), m_engine.bytesWritten());
    EXPECT_EQ(file.size(), before / 188 * 188);
    EXPECT_TRUE(holdsSourcePackets(file, m_source, 188));
}

// The PID filter table written to the board: the recording holds only the selected PIDs, or all
// but them.
TEST_F(RecordThreadTest, ThePidFilterTableSelectsWhatIsRecorded)
{
    struct Case {
        const char* name;
        bool exclusive;
        std::set<std::uint16_t> passing;
    };
    for (const Case& c : {Case{"selected", false, {0x0101, 0x0102}}, Case{"exclusive", true, {0x0030, 0x0100, 0x1FFF}}}) {
        SCOPED_TRACE(c.name);
        RecordSetup setup;
        setup.pidFilter = true;
        setup.exclusive = c.exclusive;
        startBoards(makeSource(188, 1000), 40'000'000, setup);
        const std::optional<std::size_t> written = writePidTable(**m_board, {0x0101, 0x0102});
        ASSERT_EQ(written, std::optional<std::size_t>(2));
        EXPECT_EQ(readPidTable(**m_board), (std::optional<std::vector<std::uint16_t>>({0x0101, 0x0102})));
        const std::string path = m_temp.path(std::string("filtered-") + c.name + ".ts");
        startRecording(path, 188);
        run(200ms);
        ASSERT_TRUE(m_engine.stopFile(**m_board));

        Bytes expected;
        for (std::size_t i = 0; i < 10; ++i)
            for (std::size_t offset = 0; offset < m_source.size(); offset += 188)
                if (c.passing.count(pidOf(&m_source[offset])))
                    expected.insert(expected.end(), m_source.begin() + static_cast<std::ptrdiff_t>(offset),
                                    m_source.begin() + static_cast<std::ptrdiff_t>(offset + 188));
        const Bytes file = readFile(path);
        ASSERT_GT(file.size(), 100u * 188);
        EXPECT_TRUE(holdsSourcePackets(file, expected, 188));
        m_board.reset();
        m_boards.stop();
    }
}

// Monitoring: the stream (the board's generated one: a program with its tables) is analysed but no
// file is written; stopping clears the capture bit.
TEST_F(RecordThreadTest, MonitoringAnalysesWithoutAFile)
{
    startBoards({}, 0);
    recordFifoResetStrobe(**m_board, 1ms);
    ASSERT_TRUE(m_engine.startCapture(**m_board, m_temp.path("unused.ts")));
    EXPECT_EQ(m_engine.state(), RecordState::Monitoring);
    EXPECT_FALSE(m_engine.isWriting());
    EXPECT_NE(m_boards.device(0).registerWord(0) & recordconfig::kCaptureRunning, 0u);
    run(200ms);
    EXPECT_GT(m_engine.bytesReceived(), 600'000u);
    m_engine.requestDisplayRefresh();
    run(20ms);
    m_engine.stopCapture(**m_board);
    EXPECT_EQ(m_engine.state(), RecordState::Idle);
    EXPECT_EQ(m_boards.device(0).registerWord(0) & recordconfig::kCaptureRunning, 0u);
    EXPECT_FALSE(streamlens::test::fileExists(m_temp.path("unused.ts")));
    EXPECT_EQ(m_engine.bytesWritten(), 0u);
    EXPECT_EQ(m_decoder.decoder.GetPacketSize(), 188);
    // The PIDs of the stream are in the tree, as the front renders it.
    m_decoder.decoder.UpdateDisplay(1, 1);
    const std::string pids = m_decoder.pidTree.dump();
    for (const char* pid : {"\n  0 PAT", "\n  256 ", "\n  257 "})
        EXPECT_NE(pids.find(pid), std::string::npos) << pids;
}

// A start that cannot happen says why and leaves nothing running.
TEST_F(RecordThreadTest, StartsThatFailSayWhy)
{
    startBoards(makeSource(188, 1000), 40'000'000);
    EXPECT_FALSE(m_engine.startFile(**m_board, m_temp.path("no/such/dir/rec.ts"), -1));
    EXPECT_EQ(m_engine.message(), CRecordThread::kFileNotOpenedText);
    EXPECT_EQ(m_engine.lastError(), ENOENT);
    EXPECT_EQ(m_engine.state(), RecordState::Idle);
    EXPECT_FALSE(m_engine.isRunning());

    m_boards.device(0).faults().refuseRecordStart(true);
    EXPECT_FALSE(m_engine.startFile(**m_board, m_temp.path("refused.ts"), -1));
    EXPECT_EQ(m_engine.message(), CRecordThread::kStartRefusedText);
    EXPECT_EQ(m_engine.state(), RecordState::Idle);
    EXPECT_FALSE(m_engine.isRunning());
    EXPECT_FALSE(m_engine.isWriting());
}

// The demo board: blocks in multiples of 512 bytes, recorded whole, its own packets.
TEST(RecordThreadDemo, RecordsTheDemoBoardsPackets)
{
    _SBoardOpenParams params{nullptr, -1};
    CQVBoard* board = CQvBoardManager::Instance()->GetBoard(&params);
    ASSERT_NE(board, nullptr);
    board->GetRegisters();
    std::uint32_t status = 0;
    {
        CQvRegisters registers(board);
        status = registers.registry().words[qvapi::kWordStatusError];
    }
    const int packetSize = recordedPacketSize(StreamFileKind::Dvb, recordstatus::inputPacketSize(status), false);
    ASSERT_GT(packetSize, 0);
    TempDir temp;
    CRecordThread engine;
    engine.setPacketSize(static_cast<unsigned>(packetSize));
    ASSERT_TRUE(engine.startFile(*board, temp.path("demo.ts"), -1)) << engine.message();
    std::this_thread::sleep_for(300ms);
    const std::uint64_t received = engine.bytesReceived();
    ASSERT_TRUE(engine.stopFile(*board));
    EXPECT_EQ(received % 512, 0u);
    EXPECT_GT(received, 0u);
    const Bytes file = readFile(temp.path("demo.ts"));
    ASSERT_EQ(file.size(), engine.bytesWritten());
    ASSERT_EQ(file.size() % static_cast<std::size_t>(packetSize), 0u);
    for (std::size_t offset = 0; offset < file.size(); offset += static_cast<std::size_t>(packetSize)) {
        ASSERT_EQ(file[offset], 0x47) << offset;
        ASSERT_EQ(pidOf(&file[offset]), 0x1FFF) << offset;
        ASSERT_EQ(std::memcmp(&file[offset + 10], "QVDEMO", 6), 0) << offset;
    }
    CQvBoardManager::Instance()->ReleaseBoard(board);
}

} // namespace
} // namespace zem::engine
