// The playback engine through the device library and the driver to an emulated board whose output
// is written to a file: what left the device is compared with the file that was played. Device
// time moves only when a test moves it, so every figure is exact.

#include "EmulatedPlayBoards.h"
#include "ProcessRun.h"
#include "StreamChecks.h"

#include "engine/DecoderWithTrees.h"
#include "engine/PlayEngine.h"
#include "engine/PlayFileModel.h"
#include "engine/PlayFpga.h"
#include "engine/PlayRegisters.h"

#include "qvapi/Board.h"
#include "qvapi/DemoBoard.h"

#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace zem::engine;
using namespace zem::engine::test;
using streamlens::test::Bytes;
using streamlens::test::readFile;
using streamlens::test::TempDir;
using streamlens::test::writeFile;

constexpr std::size_t kPacket = 188;
constexpr int kPadPackets = BoardPlayOutput::kPadPackets;

// count packets on three PIDs with running continuity counters; no null packets, and no fill
// byte that could pass for a sync byte.
Bytes packetFile(std::size_t count)
{
    Bytes data;
    data.reserve(count * kPacket);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t fill = static_cast<std::uint8_t>(i % 251);
        if (fill == 0x47)
            fill = 0xFE;
        const Bytes p = streamlens::test::packet(0x100 + static_cast<int>(i % 3), static_cast<int>(i / 3), 188, fill);
        data.insert(data.end(), p.begin(), p.end());
    }
    return data;
}

bool isNull(const Bytes& ts, std::size_t offset)
{
    return ts[offset] == 0x47 && (ts[offset + 1] & 0x1F) == 0x1F && ts[offset + 2] == 0xFF;
}

// The packets of a stream that are not null packets, in order.
Bytes withoutNulls(const Bytes& ts)
{
    Bytes out;
    for (std::size_t i = 0; i + kPacket <= ts.size(); i += kPacket)
        if (!isNull(ts, i))
            out.insert(out.end(), ts.begin() + static_cast<std::ptrdiff_t>(i), ts.begin() + static_cast<std::ptrdiff_t>(i + kPacket));
    return out;
}

// Null packets at the start and at the end of a stream left out.
Bytes trimNulls(const Bytes& ts, std::size_t* leading = nullptr, std::size_t* trailing = nullptr)
{
    std::size_t first = 0;
    std::size_t last = ts.size();
    while (first + kPacket <= last && isNull(ts, first))
        first += kPacket;
    while (last >= first + kPacket && isNull(ts, last - kPacket))
        last -= kPacket;
    if (leading)
        *leading = first / kPacket;
    if (trailing)
        *trailing = (ts.size() - last) / kPacket;
    return Bytes(ts.begin() + static_cast<std::ptrdiff_t>(first), ts.begin() + static_cast<std::ptrdiff_t>(last));
}

Bytes repeat(const Bytes& data, std::size_t begin, std::size_t end, std::size_t times)
{
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(begin), data.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

bool startsWith(const Bytes& whole, const Bytes& part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// What the forwarders were handed, and when.
class RecordingForwarder : public StreamForwarder {
public:
    void setStreamFormat(double bitrate, int packetSize) override
    {
        formatBitrate = bitrate;
        formatPacketSize = packetSize;
    }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void setPaused(bool paused) override { pauses.push_back(paused); }
    void reset() override { ++resets; }
    void data(std::uint8_t* block, std::size_t length, std::size_t headroom) override
    {
        smallestHeadroom = std::min(smallestHeadroom, headroom);
        // The headroom is the forwarder's to write.
        std::fill(block - headroom, block, 0xAA);
        bytes.insert(bytes.end(), block, block + length);
    }

    double formatBitrate = 0;
    int formatPacketSize = 0;
    int starts = 0;
    int stops = 0;
    std::atomic<int> resets{0};
    std::vector<bool> pauses;
    std::size_t smallestHeadroom = SIZE_MAX;
    Bytes bytes;
};

// The demo board with a clock the test moves.
class SteppedDemoBoard : public CQVDemoBoard {
public:
    std::atomic<std::uint64_t> clockMs{1000};

protected:
    std::uint64_t nowMs() const override { return clockMs; }
};

constexpr PlayTiming kFastTiming{1ms, 1ms, 50ms};

class PlayEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_boards.start(error)) << error;
    }

    // The board made ready as the tab does before a play: FPGA for the kind, play registers.
    void prepare(CQVBoard& board, std::uint32_t bitrate, StreamFileKind kind = StreamFileKind::Dvb)
    {
        ASSERT_TRUE(programPlayFpga(board, kind)) << board.GetLastErrorString();
        PlaySetup setup;
        setup.kind = kind;
        setup.fileBitrate = bitrate;
        setup.outputBitrate = bitrate;
        ASSERT_TRUE(applyPlaySetup(board, setup));
    }

    // The decoder as the tab leaves it: the file examined, the play-start settings applied.
    void examine(const std::string& path, const PassSettings& settings)
    {
        PlayFileModel model;
        model.setPath(path);
        ASSERT_TRUE(model.examineTransportStream(m_decoder.decoder));
        FilePassLoop::applyPlayStart(m_decoder.decoder, settings);
        m_engine.setDecoder(&m_decoder.decoder);
        m_engine.setNullPacketSize(model.packetSize());
        m_engine.setStreamBitrate(settings.restampBitrate);
    }

    // For a play whose data all fits into the buffers: device time moves only once the thread has
    // handed all of it over, so that the test never outruns the thread.
    void waitForThreadEnd()
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (m_engine.isRunning() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(2ms);
        ASSERT_FALSE(m_engine.isRunning());
    }

    // Moves device time in steps and polls after each, until the play is over or `limit` of
    // device time has passed; `each` runs after every poll.
    PlayStatus playOut(std::chrono::milliseconds step, std::chrono::milliseconds limit,
                       const std::function<void(const PlayStatus&)>& each = {})
    {
        PlayStatus status = m_engine.poll();
        for (auto passed = 0ms; status.state != PlayState::Idle && passed < limit; passed += step) {
            // A play that fills its buffers first gets them filled before time runs.
            if (status.state == PlayState::Buffering) {
                waitForOutputStart(status);
                if (status.state == PlayState::Idle)
                    break;
            }
            waitForFill(status);
            m_boards.device(0).advance(step);
            status = m_engine.poll();
            if (each)
                each(status);
        }
        return status;
    }

    // Polls, without moving device time, until the output has started.
    void waitForOutputStart(PlayStatus& status)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (status.state == PlayState::Buffering && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(2ms);
            status = m_engine.poll();
        }
    }

    // Polls, without moving device time, until the device FIFO and the driver's ring hold kStepFill
    // bytes each again, or the thread has nothing more to give. A device is fed at USB speed, far
    // faster than it plays, and the thread keeps the ring full; device time that a test moves in
    // jumps must not outrun them on a loaded machine, or the output runs dry, or the driver sends
    // the last bytes of an almost empty ring in a short transfer, where a device's would not.
    static constexpr std::uint32_t kStepFill = 1u << 20;
    void waitForFill(PlayStatus& status)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (status.state == PlayState::Playing && m_engine.isRunning() &&
               (status.deviceFifoLevel < kStepFill || status.ringFill < kStepFill) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
            status = m_engine.poll();
        }
    }

    // Polls, without moving device time, until nothing moves any more: the buffers are full and
    // the thread waits. A poll counts a block handed over while it reads as still buffered; once
    // nothing moves, the figures are exact.
    PlayStatus settledPoll()
    {
        PlayStatus last = m_engine.poll();
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(20ms);
            const PlayStatus now = m_engine.poll();
            if (now.bytesPlayed == last.bytesPlayed && now.ringFill == last.ringFill && now.inFlight == last.inFlight &&
                now.deviceFifoLevel == last.deviceFifoLevel)
                return now;
            last = now;
        }
        return last;
    }

    Bytes sink() { return readFile(m_boards.sinkPath(0)); }

    FastFpgaLoads m_fastLoads;
    EmulatedPlayBoards m_boards;
    zem::engine::DecoderWithTrees<streamlens::test::RecordingTree> m_decoder;
    CPlayEngine m_engine{{}, kFastTiming};
    TempDir m_dir;
};

// ---------------------------------------------------------------------------------------------
// Loops with restamping, checked by a receiver

class RestampedLoops : public PlayEngineTest {
protected:
    static constexpr std::uint32_t kBitrate = 5'000'000;
    static constexpr std::uint64_t kPasses = 3;

    void SetUp() override
    {
        PlayEngineTest::SetUp();
        m_input = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
        ASSERT_TRUE(streamlens::test::fileExists(m_input))
            << m_input << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
        ASSERT_FALSE(findInPath("ffprobe").empty()) << "ffprobe is not installed: run scripts/setup-deps.sh";
        m_packetsPerPass = readFile(m_input).size() / kPacket;
    }

    PassSettings settings(bool restamp) const
    {
        PassSettings s;
        s.restampBitrate = kBitrate;
        s.pcrRestamp = restamp;
        s.ptsDtsRestamp = restamp;
        s.continuityRestamp = restamp;
        return s;
    }

    // The checks of a receiver over three passes; the stream may be framed by null packets.
    void check(const std::string& path, const Bytes& stream, bool restamped)
    {
        const Probe p = probe(path);
        ASSERT_EQ(p.streams.size(), 2u);  // MPEG-2 video and MP2 audio
        if (restamped)
            EXPECT_EQ(p.continuityFailures, 0u);
        else
            EXPECT_GT(p.continuityFailures, 0u);
        for (const auto& [index, packets] : p.streams) {
            std::size_t backwards = 0;
            for (std::size_t i = 1; i < packets.size(); ++i)
                if (packets[i].dts && packets[i - 1].dts && *packets[i].dts <= *packets[i - 1].dts)
                    ++backwards;
            EXPECT_EQ(backwards, restamped ? 0u : kPasses - 1) << "stream " << index;
        }

        std::size_t leading = 0;
        const Bytes data = trimNulls(stream, &leading);
        const auto pcrs = readPcrs(stream);
        ASSERT_EQ(pcrs.size(), 1u);
        for (const auto& [pid, list] : pcrs) {
            std::size_t acrossLoops = 0;
        std::size_t backwards = 0;
        for (std::size_t i = 1; i < list.size(); ++i) {
            const std::uint64_t packets = list[i].packetIndex - list[i - 1].packetIndex;
            const std::uint64_t ticks = (list[i].value + kPcrWrap - list[i - 1].value) % kPcrWrap;
            const std::uint64_t expected = pcrTicks(packets, kBitrate);
            const bool acrossLoop =
                (list[i - 1].packetIndex - leading) / m_packetsPerPass != (list[i].packetIndex - leading) / m_packetsPerPass;
            acrossLoops += acrossLoop;
            backwards += list[i].value < list[i - 1].value;
            if (restamped) {
                // The distance in packets at the output bitrate, also over the loop points.
                ASSERT_LE(std::max(ticks, expected) - std::min(ticks, expected), 1u)
                    << "PID " << pid << " PCR " << i << (acrossLoop ? " across a loop point" : "");
            }
        }
        EXPECT_EQ(acrossLoops, kPasses - 1);
        EXPECT_EQ(backwards, restamped ? 0u : kPasses - 1) << "the seams";
    }
    EXPECT_EQ(firstContinuityJump(data).has_value(), !restamped);
    }

    std::string m_input;
    std::uint64_t m_packetsPerPass = 0;
};

// Three passes of a 10 s file at 5 Mbit/s: what left the device is the file three times over, and
// with PCR, PTS/DTS and continuity restamping a receiver finds no seam at the two loop points.
// Without restamping the same checks find them.
TEST_F(RestampedLoops, OnAnEmulatedBoardTheOutputHasNoSeams)
{
    for (const bool restamp : {true, false}) {
        SCOPED_TRACE(restamp ? "restamped" : "plain");
        if (!restamp) {
            m_boards.stop();
            std::string error;
            ASSERT_TRUE(m_boards.start(error)) << error;
        }
        ClaimedBoard board(m_boards.devicePath(0));
        ASSERT_NE(board.get(), nullptr);
        prepare(*board, kBitrate);
        examine(m_input, settings(restamp));
        m_engine.setLoop(true);
        m_engine.setPassLimit(kPasses);
        ASSERT_EQ(m_engine.startFile(*board, m_input), PlayStartResult::Started);
        const PlayStatus end = playOut(100ms, 40s, [&](const PlayStatus& status) {
            // The emulator flags underflow in word 7 bit 28 until the next FIFO reset.
            if (status.deviceFifoLevel >= CPlayEngine::kDrainedLevel) {
                EXPECT_EQ(status.playErrors, 0u) << "underflow while the data lasted";
            }
        });
        EXPECT_EQ(end.state, PlayState::Idle);
        EXPECT_EQ(end.end, PlayEnd::Finished);
        EXPECT_EQ(end.loopCount, kPasses);

        const Bytes stream = sink();
        std::size_t leading = 0;
        std::size_t trailing = 0;
        const Bytes data = trimNulls(stream, &leading, &trailing);
        EXPECT_EQ(leading, static_cast<std::size_t>(kPadPackets));
        EXPECT_GE(trailing, static_cast<std::size_t>(kPadPackets - 3));  // the pad's last bytes stay in the ring
        ASSERT_EQ(data.size(), kPasses * m_packetsPerPass * kPacket);
        if (!restamp) {
            const Bytes file = readFile(m_input);
            EXPECT_TRUE(data == repeat(file, 0, file.size(), kPasses));
        }
        check(m_boards.sinkPath(0), stream, restamp);
        board.release();
    }
}

// The same play on the demo board, whose output is only counted: every byte of the three passes
// and both pads leaves it (the file's bytes counted apart), the passes are counted one by one, and
// what the engine handed to a forwarder passes the receiver's checks.
TEST_F(RestampedLoops, OnTheDemoBoardTheOutputIsCounted)
{
    SteppedDemoBoard board;
    prepare(board, kBitrate);
    RecordingForwarder viewer;
    RecordingForwarder sender;
    CPlayEngine engine({&viewer, nullptr, &sender}, kFastTiming);
    examine(m_input, settings(true));
    engine.setDecoder(&m_decoder.decoder);
    engine.setNullPacketSize(188);
    engine.setStreamBitrate(kBitrate);
    engine.setLoop(true);
    engine.setPassLimit(kPasses);
    ASSERT_EQ(engine.startFile(board, m_input), PlayStartResult::Started);
    EXPECT_EQ(viewer.starts, 1);
    EXPECT_EQ(sender.starts, 0);  // the sender starts and stops with its own page
    EXPECT_EQ(viewer.formatBitrate, kBitrate);
    EXPECT_EQ(viewer.formatPacketSize, 188);

    const std::uint64_t passBytes = m_packetsPerPass * kPacket;
    std::uint64_t lastCount = 0;
    PlayStatus status = engine.poll();
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (status.state != PlayState::Idle && std::chrono::steady_clock::now() < giveUp) {
        if (status.state != PlayState::Buffering)
            board.clockMs += 100;
        std::this_thread::sleep_for(1ms);
        status = engine.poll();
        // A pass is counted once its last byte has left the board, after the start pad.
        if (status.state != PlayState::Idle) {
            const std::uint64_t played = status.bytesPlayed;
            const std::uint64_t expected = played < kPadPackets * kPacket ? 0 : (played - kPadPackets * kPacket) / passBytes;
            EXPECT_EQ(status.loopCount, std::min(expected, kPasses));
        }
        EXPECT_GE(status.loopCount, lastCount);
        lastCount = status.loopCount;
    }
    ASSERT_EQ(status.state, PlayState::Idle);
    EXPECT_EQ(status.end, PlayEnd::Finished);
    EXPECT_EQ(status.loopCount, kPasses);
    EXPECT_EQ(status.bytesPlayed, kPasses * passBytes + 2 * kPadPackets * kPacket);
    EXPECT_EQ(status.streamBytesPlayed, kPasses * passBytes) << "the file's bytes, without the pads";
    EXPECT_EQ(viewer.stops, 1);
    EXPECT_EQ(viewer.resets, 1);  // the start is a restart at the range start
    EXPECT_GE(viewer.smallestHeadroom, StreamForwarder::kMinimumHeadroom);
    EXPECT_TRUE(sender.bytes == viewer.bytes);
    ASSERT_EQ(viewer.bytes.size(), kPasses * passBytes);

    const std::string forwarded = m_dir.path("forwarded.ts");
    writeFile(forwarded, viewer.bytes);
    check(forwarded, viewer.bytes, true);
}

// The analyzer is on for every play of a transport stream: with no adaptation switched on the
// decoder still analyses every block, so the live trees fill while the play is on. The play
// start empties the PID list; once the thread has handed the file over, and while the device still
// plays it out, the list holds every packet and the stream's PIDs, and the program list its program.
TEST_F(RestampedLoops, WithoutAdaptationsTheLiveTreesFill)
{
    ClaimedBoard board(m_boards.devicePath(0));
    ASSERT_NE(board.get(), nullptr);
    prepare(*board, kBitrate);
    examine(m_input, settings(false));
    const CPID_List* pids = m_decoder.decoder.GetPacketDecoder().getPidList();
    ASSERT_NE(pids, nullptr);
    EXPECT_EQ(pids->getTotalPcktCount(), 0u) << "the play start makes a new PID list";
    m_engine.setAnalyzerOn(true);
    m_engine.setLoop(false);
    ASSERT_EQ(m_engine.startFile(*board, m_input), PlayStartResult::Started);
    waitForThreadEnd();
    const PlayStatus status = m_engine.poll();
    EXPECT_NE(status.state, PlayState::Idle) << "the device still has the file to play";

    EXPECT_EQ(pids->getTotalPcktCount(), m_packetsPerPass);
    m_decoder.decoder.UpdateDisplay(1, 1);
    const std::string tree = m_decoder.pidTree.dump();
    for (const char* pid : {"\n  0 PAT", "\n  256 PMT", "\n  512 PCR", "\n  513 "})
        EXPECT_NE(tree.find(pid), std::string::npos) << pid << " in\n" << tree;
    const CProgram_List* programs = m_decoder.decoder.GetPacketDecoder().getProgramList();
    ASSERT_NE(programs, nullptr);
    EXPECT_EQ(programs->getSnapshot().size(), 1u);
    EXPECT_TRUE(m_engine.stop());
}

// ---------------------------------------------------------------------------------------------
// Sub-range, position, pause, end

class PlayControl : public PlayEngineTest {
protected:
    // 8000 packets: permille 250 and 750 fall on packet boundaries 2000 and 6000, between sector
    // boundaries.
    static constexpr std::size_t kPackets = 8000;
    static constexpr std::uint32_t kBitrate = 40'000'000;

    void SetUp() override
    {
        PlayEngineTest::SetUp();
        m_file = packetFile(kPackets);
        m_path = m_dir.path("packets.ts");
        writeFile(m_path, m_file);
        m_board = std::make_unique<ClaimedBoard>(m_boards.devicePath(0));
        ASSERT_NE(m_board->get(), nullptr);
        prepare(**m_board, kBitrate);
        PassSettings plain;
        plain.restampBitrate = kBitrate;
        examine(m_path, plain);
    }
    void TearDown() override
    {
        m_engine.stop();
        m_board.reset();
        PlayEngineTest::TearDown();
    }

    Bytes m_file;
    std::string m_path;
    std::unique_ptr<ClaimedBoard> m_board;
};

// A looped sub-range 250..750: the device plays exactly the packets of the range, pass after pass,
// the last one included although the range ends between sector boundaries; the loop count grows
// by one per pass as each pass leaves the device.
TEST_F(PlayControl, LoopedSubRangePlaysExactlyItsBytes)
{
    m_engine.setSubRange(250, 750);
    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    const std::size_t begin = 2000 * kPacket;
    const std::size_t end = 6000 * kPacket;
    ASSERT_NE(begin % 512, 0u);
    ASSERT_NE(end % 512, 0u);
    const std::uint64_t passBytes = end - begin;

    std::vector<std::uint64_t> counts;
    PlayStatus status = m_engine.poll();
    waitForOutputStart(status);
    const auto expectedCount = [&](std::uint64_t played) {
        return played < kPadPackets * kPacket ? 0 : (played - kPadPackets * kPacket) / passBytes;
    };
    for (int i = 0; i < 40 && status.state == PlayState::Playing; ++i) {
        waitForFill(status);
        m_boards.device(0).advance(50ms);  // 250 000 bytes
        status = m_engine.poll();
        EXPECT_EQ(status.startByte, begin);
        EXPECT_EQ(status.stopByte, end);
        EXPECT_EQ(status.loopCount, expectedCount(status.bytesPlayed));
        counts.push_back(status.loopCount);
    }
    status = settledPoll();
    EXPECT_EQ(status.bytesPlayed, 10'000'000u);
    EXPECT_EQ(status.loopCount, expectedCount(status.bytesPlayed));
    counts.push_back(status.loopCount);
    EXPECT_EQ(status.state, PlayState::Playing);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 13u);  // 2 s at 40 Mbit/s: 10 MB, 13.3 passes
    EXPECT_TRUE(m_engine.stop());
    EXPECT_EQ(m_engine.poll().end, PlayEnd::Stopped);

    const Bytes played = withoutNulls(sink());
    ASSERT_GE(played.size(), 13 * passBytes);
    EXPECT_TRUE(startsWith(repeat(m_file, begin, end, 40), played));
}

// The output stays stopped, and the device sends nothing of the stream, until the buffers hold
// more than the start threshold: the driver's ring and transfers and 7 MiB for a looped play; half
// of what the play holds in all (range and pads) for one that ends by itself, so that it starts.
TEST_F(PlayControl, OutputStartsAboveTheThreshold)
{
    struct Case {
        const char* name;
        bool loop;
    };
    for (const Case& c : {Case{"looped", true}, Case{"once", false}}) {
        SCOPED_TRACE(c.name);
        m_engine.setLoop(c.loop);
        ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
        PlayStatus status = m_engine.poll();
        const std::uint64_t expected =
            c.loop ? std::uint64_t{status.ringSize} + status.transferCapacity + CPlayEngine::kThresholdMargin
                   : (m_file.size() + 2 * kPadPackets * kPacket) / 2;
        EXPECT_GT(status.ringSize, 0u);
        EXPECT_EQ(status.startThreshold, expected);
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (status.state == PlayState::Buffering && std::chrono::steady_clock::now() < giveUp) {
            EXPECT_FALSE(status.outputRunning);
            EXPECT_EQ(m_boards.device(0).registerWord(1) & playconfig::kOutputRunning, 0u);
            std::this_thread::sleep_for(1ms);
            status = m_engine.poll();
        }
        ASSERT_NE(status.state, PlayState::Buffering);
        EXPECT_TRUE(status.outputRunning);
        EXPECT_NE(m_boards.device(0).registerWord(1) & playconfig::kOutputRunning, 0u);
        EXPECT_GT(std::uint64_t{status.deviceFifoLevel} + status.ringFill + status.inFlight, expected);
        EXPECT_EQ(m_boards.device(0).playBytesDrained(), 0u);  // device time has not moved
        EXPECT_TRUE(m_engine.stop());
    }
}

// Moving the position while playing restarts the device's play path: its FIFO is emptied, and
// 12 null packets go out before the data from the new position (the first whole packet after the
// sector boundary at or before it). The output stops for the restart and runs again once the
// buffers hold the start threshold, so it never runs dry; from the seek on, the engine counts
// the bytes played from the new position.
TEST_F(PlayControl, SeekWhilePlayingRestartsWithAPad)
{
    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    PlayStatus status = m_engine.poll();
    waitForOutputStart(status);
    m_boards.device(0).advance(100ms);
    status = m_engine.poll();
    ASSERT_EQ(status.state, PlayState::Playing);
    ASSERT_LT(status.bytesPlayed, m_file.size() / 2);  // short of where the seek goes

    const std::size_t restart = kPackets * kPacket * 500 / 1000 / 512 * 512;
    // Until the thread has restarted, device time stands still: no null packet but the pad's.
    const std::uint64_t before = m_boards.device(0).playBytesReceived();
    m_engine.setPosition(500);
    status = m_engine.poll();
    EXPECT_EQ(status.bytesPlayed, restart) << "a front shows the new position at once";
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (m_boards.device(0).playBytesReceived() < before + (1u << 20) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    status = m_engine.poll();
    // The restart stopped the output. The thread fills the buffers far faster than any poll comes,
    // so this one may already find the threshold reached; the output runs only then.
    if (status.state == PlayState::Buffering) {
        EXPECT_FALSE(status.outputRunning);
    } else {
        EXPECT_EQ(status.state, PlayState::Playing);
        EXPECT_GT(std::uint64_t{status.deviceFifoLevel} + status.ringFill + status.inFlight, status.startThreshold);
    }
    EXPECT_GE(status.bytesPlayed, restart);
    waitForOutputStart(status);
    ASSERT_EQ(status.state, PlayState::Playing);
    m_boards.device(0).advance(300ms);
    status = m_engine.poll();
    EXPECT_EQ(status.state, PlayState::Playing);
    EXPECT_EQ(status.playErrors, 0u) << "the output ran dry";
    EXPECT_GT(status.bytesPlayed, restart);
    EXPECT_TRUE(m_engine.stop());

    const std::size_t firstPacket = (restart + kPacket - 1) / kPacket * kPacket;
    ASSERT_NE(firstPacket, restart);
    const Bytes out = sink();
    ASSERT_EQ(out.size() % kPacket, 0u);
    // The start pad, the file from its start, the restart's pad, the file from the new position.
    std::size_t at = 0;
    const auto nullsFrom = [&](std::size_t offset) {
        std::size_t n = 0;
        while (offset + kPacket <= out.size() && isNull(out, offset)) {
            offset += kPacket;
            ++n;
        }
        return n;
    };
    EXPECT_EQ(nullsFrom(at), static_cast<std::size_t>(kPadPackets));
    at += kPadPackets * kPacket;
    std::size_t dataPackets = 0;
    while (at + kPacket <= out.size() && !isNull(out, at)) {
        ASSERT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + kPacket),
                               m_file.begin() + static_cast<std::ptrdiff_t>((dataPackets % kPackets) * kPacket)));
        at += kPacket;
        ++dataPackets;
    }
    EXPECT_GT(dataPackets, 0u);
    EXPECT_EQ(nullsFrom(at), static_cast<std::size_t>(kPadPackets));
    at += kPadPackets * kPacket;
    ASSERT_LT(at, out.size());
    const std::size_t after = std::min(out.size() - at, m_file.size() - firstPacket);
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + after),
                           m_file.begin() + static_cast<std::ptrdiff_t>(firstPacket)));
}

// Pause stops the output, which sends null packets, and the thread; the second press goes on
// where the first stopped, nothing lost or repeated. A stop while paused leaves the engine not
// paused, and the next play runs.
TEST_F(PlayControl, PauseTwiceResumesAndStopWhilePausedUnpauses)
{
    RecordingForwarder viewer;
    CPlayEngine engine({&viewer, nullptr, nullptr}, kFastTiming);
    engine.setDecoder(&m_decoder.decoder);
    engine.setNullPacketSize(188);
    engine.setLoop(true);
    ASSERT_EQ(engine.startFile(**m_board, m_path), PlayStartResult::Started);
    PlayStatus status = engine.poll();
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (status.state == PlayState::Buffering && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(2ms);
        status = engine.poll();
    }
    ASSERT_EQ(status.state, PlayState::Playing);
    qvusb::emu::EmulatedDevice& device = m_boards.device(0);
    device.advance(20ms);

    ASSERT_TRUE(engine.togglePause());
    status = engine.poll();
    EXPECT_EQ(status.state, PlayState::Paused);
    EXPECT_FALSE(status.outputRunning);
    EXPECT_TRUE(engine.isPaused());
    const std::uint64_t drained = device.playBytesDrained();
    device.advance(30ms);
    EXPECT_EQ(device.playBytesDrained(), drained);

    ASSERT_TRUE(engine.togglePause());
    status = engine.poll();
    EXPECT_EQ(status.state, PlayState::Playing);
    EXPECT_TRUE(status.outputRunning);
    device.advance(20ms);
    EXPECT_GT(device.playBytesDrained(), drained);

    ASSERT_TRUE(engine.togglePause());
    EXPECT_TRUE(engine.stop());
    EXPECT_FALSE(engine.isPaused());
    EXPECT_EQ(engine.poll().state, PlayState::Idle);
    EXPECT_EQ(viewer.pauses, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(viewer.stops, 1);

    // Paused output is null packets, and the data runs on unbroken around them.
    const Bytes out = sink();
    std::size_t leading = 0;
    const Bytes data = trimNulls(out, &leading);
    std::size_t inside = 0;
    for (std::size_t i = 0; i + kPacket <= data.size(); i += kPacket)
        inside += isNull(data, i);
    EXPECT_EQ(inside, kBitrate / 8 * 30 / 1000 / kPacket);  // 30 ms at 40 Mbit/s: 797 slots
    EXPECT_TRUE(startsWith(repeat(m_file, 0, m_file.size(), 4), withoutNulls(data)));

    ASSERT_EQ(engine.startFile(**m_board, m_path), PlayStartResult::Started);
    EXPECT_FALSE(engine.isPaused());
    EXPECT_TRUE(engine.stop());
}

// Without loop a play ends by itself once its data has left the device: the whole range, the
// last byte of a range that ends between sector boundaries included. A range shorter than the
// start threshold also starts, once all of it is buffered, and ends.
TEST_F(PlayControl, WithoutLoopThePlayDrainsAndEnds)
{
    struct Case {
        const char* name;
        unsigned start;
        unsigned stop;
    };
    const Case cases[] = {{"whole file", 0, 1000}, {"short range", 100, 237}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_board.reset();
        m_boards.stop();
        std::string error;
        ASSERT_TRUE(m_boards.start(error)) << error;
        m_board = std::make_unique<ClaimedBoard>(m_boards.devicePath(0));
        prepare(**m_board, kBitrate);

        m_engine.setLoop(false);
        m_engine.setSubRange(c.start, c.stop);
        m_engine.setPosition(c.start);
        ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
        waitForThreadEnd();
        const PlayStatus end = playOut(10ms, 2000ms);
        ASSERT_EQ(end.state, PlayState::Idle);
        EXPECT_EQ(end.end, PlayEnd::Finished);
        EXPECT_EQ(end.loopCount, 1u);
        EXPECT_GT(end.elapsed.count(), 0);  // how long the play lasted, once it is over
        EXPECT_FALSE(m_engine.isRunning());

        const std::size_t begin = m_file.size() * c.start / 1000;
        const std::size_t stop = m_file.size() * c.stop / 1000;
        // Whole packets of the range: the decoder drops the partial ones at either end.
        const std::size_t first = (begin + kPacket - 1) / kPacket * kPacket;
        const std::size_t last = stop / kPacket * kPacket;
        EXPECT_TRUE(withoutNulls(sink()) == repeat(m_file, first, last, 1));
        EXPECT_EQ(m_boards.device(0).registerWord(1) & playconfig::kOutputRunning, 0u);
        EXPECT_FALSE(m_boards.device(0).playing());
    }
}

// SMPTE and raw data have no packets and so no pads: the play still ends with every byte of the
// file out of the device, its last bytes included, which fill no whole transfer to the device.
TEST_F(PlayEngineTest, WithoutPadsEveryByteOfTheFileLeavesTheDevice)
{
    constexpr std::uint32_t kBitrate = 40'000'000;
    struct Case {
        const char* name;
        StreamFileKind kind;
        std::size_t size;
    };
    const Case cases[] = {
        {"raw, 364 bytes past a transfer unit", StreamFileKind::Raw, 1'000'300},
        {"SMPTE, 1 byte past", StreamFileKind::Smpte, 1'048'577},
        {"raw, 511 bytes past", StreamFileKind::Raw, 1'048'576 + 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_boards.stop();
        std::string error;
        ASSERT_TRUE(m_boards.start(error)) << error;
        ClaimedBoard board(m_boards.devicePath(0));
        ASSERT_NE(board.get(), nullptr);
        prepare(*board, kBitrate, c.kind);

        // Bytes that never begin a null packet where the output cuts them into 188-byte slots.
        Bytes file(c.size);
        for (std::size_t i = 0; i < file.size(); ++i) {
            file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
            if (i % kPacket == 0 && file[i] == 0x47)
                file[i] = 0x48;
        }
        const std::string path = m_dir.path("data.raw");
        writeFile(path, file);

        CPlayEngine engine{{}, kFastTiming};
        engine.setAnalyzerOn(false);
        engine.setNullPacketSize(0);
        ASSERT_EQ(engine.startFile(*board, path), PlayStartResult::Started);
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (engine.isRunning() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(2ms);
        PlayStatus status = engine.poll();
        waitForOutputStart(status);
        for (int step = 0; step < 200 && status.state != PlayState::Idle; ++step) {
            m_boards.device(0).advance(10ms);
            status = engine.poll();
        }
        ASSERT_EQ(status.state, PlayState::Idle);
        EXPECT_EQ(status.end, PlayEnd::Finished);
        EXPECT_EQ(status.streamBytesPlayed, file.size());

        // The output: null packets until it started, then the file, then the zero bytes that
        // closed the play.
        const Bytes out = sink();
        std::size_t leading = 0;
        trimNulls(out, &leading);
        const std::size_t from = leading * kPacket;
        ASSERT_GE(out.size(), from + file.size());
        const auto data = out.begin() + static_cast<std::ptrdiff_t>(from);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), data));
        const std::size_t fill =
            std::min<std::size_t>(out.size() - from - file.size(), BoardPlayOutput::kClosingFill / 2);
        EXPECT_TRUE(std::all_of(data + static_cast<std::ptrdiff_t>(file.size()),
                                data + static_cast<std::ptrdiff_t>(file.size() + fill),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_GT(fill, 0u);
        board.release();
    }
}

// The decoder's settings changed by a front while a play runs through it: the play thread makes
// the change between two blocks and gives it where in the range the stream goes on (the "&PCR"
// box resets the PTS/DTS restamping with it). Without a play the change is made at once, with the
// position from the range start.
TEST_F(PlayControl, DecoderChangesAreMadeByThePlayThread)
{
    struct Change {
        std::thread::id thread;
        std::uint64_t bytesFromRangeStart;
        CDecodeStream* decoder;
    };
    std::mutex mutex;
    std::vector<Change> changes;
    const auto change = [&](CDecodeStream& decoder, std::uint64_t bytesFromRangeStart) {
        const std::lock_guard lock(mutex);
        changes.push_back({std::this_thread::get_id(), bytesFromRangeStart, &decoder});
    };
    const auto count = [&] {
        const std::lock_guard lock(mutex);
        return changes.size();
    };
    const std::uint64_t begin = m_file.size() * 250 / 1000;
    const std::uint64_t end = m_file.size() * 750 / 1000;

    m_engine.setSubRange(250, 750);
    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    PlayStatus status = m_engine.poll();
    waitForOutputStart(status);
    m_engine.changeDecoder(change);
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    // The thread waits for room in the buffers; the device makes it as it plays.
    while (count() == 0 && std::chrono::steady_clock::now() < giveUp) {
        waitForFill(status);
        m_boards.device(0).advance(20ms);
        status = m_engine.poll();
    }
    ASSERT_EQ(count(), 1u);
    EXPECT_NE(changes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(changes[0].decoder, &m_decoder.decoder);
    EXPECT_LE(changes[0].bytesFromRangeStart, end - begin);
    EXPECT_TRUE(m_engine.stop());

    m_engine.setPosition(500);
    m_engine.changeDecoder(change);
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(changes[1].thread, std::this_thread::get_id());
    EXPECT_EQ(changes[1].bytesFromRangeStart, m_file.size() * 500 / 1000 - begin);
}

// Loop switched off while a looped play runs: the play ends by itself at the next range end,
// after whole passes, and counts them.
TEST_F(PlayControl, LoopSwitchedOffWhilePlayingEndsAtTheRangeEnd)
{
    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    PlayStatus status = m_engine.poll();
    waitForOutputStart(status);
    m_boards.device(0).advance(50ms);
    ASSERT_EQ(m_engine.poll().state, PlayState::Playing);

    m_engine.setLoop(false);
    const PlayStatus end = playOut(50ms, 20s);
    ASSERT_EQ(end.state, PlayState::Idle);
    EXPECT_EQ(end.end, PlayEnd::Finished);
    const Bytes played = withoutNulls(sink());
    ASSERT_EQ(played.size() % m_file.size(), 0u);
    const std::size_t passes = played.size() / m_file.size();
    EXPECT_GE(passes, 2u);
    EXPECT_EQ(end.loopCount, passes);
    EXPECT_TRUE(played == repeat(m_file, 0, m_file.size(), passes));
}

// Error insertion in a played stream: the output differs from the file exactly where the pattern
// puts the errors, the pattern running on over the loop points.
TEST_F(PlayControl, ErrorInsertionDamagesExactlyThePattern)
{
    const std::size_t playedSize = 2 * m_file.size();
    // Bursts of `count` single bits, the first `distance` bits into the stream and each next one
    // `distance` bits after the last bit of the one before.
    const auto bitMasks = [playedSize](std::uint64_t distance, std::uint64_t count) {
        auto masks = std::make_shared<Bytes>(playedSize, 0);
        for (std::uint64_t first = distance; first / 8 < playedSize; first += count - 1 + distance)
            for (std::uint64_t bit = first; bit < first + count && bit / 8 < playedSize; ++bit)
                (*masks)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        return [masks](std::size_t i) { return (*masks)[i]; };
    };
    struct Case {
        const char* name;
        int mode;
        std::int64_t distance;
        std::int64_t count;
        std::function<std::uint8_t(std::size_t)> mask;  // what the damage flips in byte i of the played data
    };
    const Case cases[] = {
        {"bytes", 2, 1000, 1, [](std::size_t i) -> std::uint8_t { return i > 0 && i % 1000 == 0 ? 0xFF : 0; }},
        {"packets", 3, 2, 1,
         [](std::size_t i) -> std::uint8_t { return (i / kPacket) % 2 == 0 && i >= 2 * kPacket ? 0xFF : 0; }},
        {"bits in pairs", 1, 1001, 2, bitMasks(1001, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_board.reset();
        m_boards.stop();
        std::string error;
        ASSERT_TRUE(m_boards.start(error)) << error;
        m_board = std::make_unique<ClaimedBoard>(m_boards.devicePath(0));
        prepare(**m_board, kBitrate);
        PassSettings settings;
        settings.restampBitrate = kBitrate;
        settings.errorInsertion = true;
        settings.errorMode = c.mode;
        settings.errorDistance = c.distance;
        settings.errorCount = c.count;
        examine(m_path, settings);
        m_engine.setLoop(true);
        m_engine.setPassLimit(2);
        ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
        waitForThreadEnd();
        ASSERT_EQ(playOut(10ms, 2000ms).end, PlayEnd::Finished);

        const Bytes played = trimNulls(sink());
        const Bytes plain = repeat(m_file, 0, m_file.size(), 2);
        ASSERT_EQ(played.size(), plain.size());
        std::size_t differences = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            const std::uint8_t expected = static_cast<std::uint8_t>(plain[i] ^ c.mask(i));
            if (played[i] != expected) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
            differences += played[i] != plain[i];
        }
        EXPECT_GT(differences, 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// The figures a front end shows

// Where in the range the output stands, for the slider and the stream time: none for an empty
// range, which has no position, rather than a division by zero.
TEST(PlayStatusFigures, RangeFraction)
{
    struct Case {
        std::uint64_t start, stop, played;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {250'000, 750'000, 0, 0.0},
        {250'000, 750'000, 3 * 500'000 + 125'000, 0.25},
        {0, 1'000, 999, 0.999},
        {500, 500, 1'000, std::nullopt},
        {0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        PlayStatus status;
        status.startByte = c.start;
        status.stopByte = c.stop;
        status.bytesPlayed = c.played;
        EXPECT_EQ(status.rangeFraction(), c.fraction) << c.start << ".." << c.stop << " played " << c.played;
    }
}

// The three traces of the buffer scope: the ring to 255, the device FIFO and the transfers to 250;
// a figure the driver could not give draws nothing.
TEST(PlayStatusFigures, BufferScope)
{
    struct Case {
        std::uint32_t ringSize, ringFill, fifo, capacity, inFlight;
        int software, hardware, lowLevel;
    };
    const Case cases[] = {
        {10u << 20, 5u << 20, 8u << 20, 6'553'600, 3'276'800, 127, 250, 125},
        {10u << 20, 0, 0, 6'553'600, 0, 0, 0, 0},
        {0, 0, 4u << 20, 0, 0, 0, 125, 0},
        {1000, 2000, 9u << 20, 100, 200, 255, 250, 250},
    };
    for (const Case& c : cases) {
        PlayStatus status;
        status.ringSize = c.ringSize;
        status.ringFill = c.ringFill;
        status.deviceFifoLevel = c.fifo;
        status.transferCapacity = c.capacity;
        status.inFlight = c.inFlight;
        const PlayStatus::BufferScope scope = status.bufferScope();
        EXPECT_EQ(scope.software, c.software);
        EXPECT_EQ(scope.hardware, c.hardware);
        EXPECT_EQ(scope.lowLevel, c.lowLevel);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures

// The board leaves in the middle of a play: the engine notices, its thread ends and is joined, and
// it says why. Once the board is back, it plays again.
TEST_F(PlayControl, UnplugEndsThePlayAndTheBoardPlaysAgainWhenBack)
{
    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    PlayStatus status = m_engine.poll();
    waitForOutputStart(status);
    m_boards.device(0).advance(50ms);
    ASSERT_EQ(m_engine.poll().state, PlayState::Playing);

    m_boards.device(0).unplug();
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (status.state != PlayState::Idle && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(5ms);
        status = m_engine.poll();
    }
    ASSERT_EQ(status.state, PlayState::Idle);
    EXPECT_EQ(status.end, PlayEnd::DeviceGone);
    EXPECT_FALSE(m_engine.isRunning());
    EXPECT_TRUE(m_engine.takeThreadFinished());
    EXPECT_STRNE(CPlayEngine::endMessage(status.end), "");

    // The board comes back: a new board object, FPGA and registers made ready again.
    m_board.reset();
    m_boards.stop();
    std::string error;
    ASSERT_TRUE(m_boards.start(error)) << error;
    m_board = std::make_unique<ClaimedBoard>(m_boards.devicePath(0));
    ASSERT_NE(m_board->get(), nullptr);
    prepare(**m_board, kBitrate);
    m_engine.setLoop(false);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    waitForThreadEnd();
    const PlayStatus end = playOut(10ms, 2000ms);
    EXPECT_EQ(end.end, PlayEnd::Finished);
    EXPECT_TRUE(withoutNulls(sink()) == m_file);
}

// A register access that fails in the middle of a play disables the board, as the device library
// does after any failed transfer: the play ends as if the board had gone, and says so.
TEST_F(PlayControl, ADisabledDeviceEndsThePlay)
{
    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    PlayStatus status = m_engine.poll();
    waitForOutputStart(status);
    m_boards.device(0).advance(50ms);
    ASSERT_EQ(m_engine.poll().state, PlayState::Playing);

    m_boards.device(0).faults().failRegisterReads(true);
    const PlayStatus end = playOut(50ms, 20s);
    ASSERT_EQ(end.state, PlayState::Idle);
    EXPECT_EQ(end.end, PlayEnd::DeviceGone);
    EXPECT_FALSE(m_engine.isRunning());
    EXPECT_FALSE((*m_board)->GetDeviceEnable());
    m_boards.device(0).faults().failRegisterReads(false);
}

// The file is cut short under a looped play: the play ends and says why, instead of looping over
// what is left of it.
TEST_F(PlayControl, FileCutShortEndsThePlayWithAReason)
{
    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    PlayStatus status = m_engine.poll();
    waitForOutputStart(status);
    m_boards.device(0).advance(50ms);
    ASSERT_EQ(m_engine.poll().state, PlayState::Playing);

    ASSERT_EQ(::truncate(m_path.c_str(), static_cast<off_t>(m_file.size() / 2)), 0);
    const PlayStatus end = playOut(50ms, 20s);
    ASSERT_EQ(end.state, PlayState::Idle);
    EXPECT_EQ(end.end, PlayEnd::FileShrank);
    EXPECT_FALSE(m_engine.isRunning());
    EXPECT_STREQ(CPlayEngine::endMessage(end.end), "The file got shorter while it played; the play has ended.");
    EXPECT_FALSE(m_boards.device(0).playing());
}

TEST_F(PlayControl, StartsThatCannotPlaySayWhy)
{
    EXPECT_EQ(m_engine.startFile(**m_board, m_dir.path("missing.ts")), PlayStartResult::FileNotFound);
    EXPECT_EQ(m_engine.startFile(**m_board, m_dir.path("")), PlayStartResult::FileNotOpened);  // a directory
    writeFile(m_dir.path("empty.ts"), {});
    EXPECT_EQ(m_engine.startFile(**m_board, m_dir.path("empty.ts")), PlayStartResult::EmptyRange);
    m_engine.setSubRange(500, 500);
    EXPECT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::EmptyRange);
    m_engine.setSubRange(0, 1000);

    m_boards.device(0).faults().refusePlayStart(true);
    EXPECT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::StartRefused);
    EXPECT_FALSE(m_boards.device(0).playing());
    EXPECT_EQ(m_engine.poll().state, PlayState::Idle);
    m_boards.device(0).faults().refusePlayStart(false);

    m_engine.setLoop(true);
    ASSERT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::Started);
    EXPECT_EQ(m_engine.startFile(**m_board, m_path), PlayStartResult::AlreadyPlaying);
    EXPECT_TRUE(m_engine.stop());
    EXPECT_FALSE(m_engine.stop());  // nothing plays

    for (const PlayStartResult result : {PlayStartResult::FileNotFound, PlayStartResult::FileNotOpened,
                                         PlayStartResult::StartRefused, PlayStartResult::EmptyRange})
        EXPECT_STRNE(CPlayEngine::startMessage(result), "");
    EXPECT_STREQ(CPlayEngine::startMessage(PlayStartResult::FileNotFound),
                 "File can not be found. It may be removed from the system.");
}

}  // namespace
