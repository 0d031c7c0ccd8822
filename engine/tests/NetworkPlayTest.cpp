// Playback from the DVB-over-IP input: a sender on loopback paces a real stream at its own rate,
// the play engine receives it and plays it to an emulated board that follows the wall clock. The
// rate control keeps the board's buffers half full by trimming the device's rate within ±1 %.

#include "DatagramCapture.h"
#include "EmulatedPlayBoards.h"
#include "PacedStreamSender.h"

#include "engine/DecoderWithTrees.h"
#include "engine/NetworkRateControl.h"
#include "engine/PlayEngine.h"
#include "engine/PlayFpga.h"
#include "engine/PlayRegisters.h"

#include "qvapi/Board.h"
#include "qvapi/DemoBoard.h"
#include "qvapi/Registers.h"

#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zem::engine;
using namespace zem::engine::test;
using streamlens::test::Bytes;
using streamlens::test::readFile;

Bytes withoutLeadingNulls(const Bytes& ts)
{
    std::size_t first = 0;
    while (first + 188 <= ts.size() && ts[first] == 0x47 && (ts[first + 1] & 0x1F) == 0x1F && ts[first + 2] == 0xFF)
        first += 188;
    return Bytes(ts.begin() + static_cast<std::ptrdiff_t>(first), ts.end());
}

// ---------------------------------------------------------------------------------------------
// The controller alone

TEST(RateIntegrator, ActsOnTheErrorWithinOnePercent)
{
    constexpr double kRate = 5'000'000;
    struct Step {
        double error;
        double rate;
    };
    // The integrator starts at 0, so the first action is at the lower limit; the error (bytes)
    // adds to it unscaled and it never leaves the limits.
    const Step steps[] = {
        {0, 4'950'000},       {30'000, 4'980'000}, {40'000, 5'020'000},  {1e9, 5'050'000},
        {-20'000, 5'030'000}, {-1e9, 4'950'000},   {-5'000, 4'950'000},  {10'000, 4'960'000},
    };
    RateIntegrator controller;
    controller.reset(kRate);
    EXPECT_DOUBLE_EQ(controller.lowerLimit(), 4'950'000);
    EXPECT_DOUBLE_EQ(controller.upperLimit(), 5'050'000);
    for (const Step& step : steps)
        EXPECT_DOUBLE_EQ(controller.act(step.error), step.rate) << "error " << step.error;
}

// A sender whose clock runs off the device's by up to 0.9 %: the controller's rate follows it, so
// the buffers neither run dry nor overflow. Fill and rate are stepped as the control acts, every
// 300 ms, for ten minutes.
TEST(RateIntegrator, FollowsASenderClockThatIsOff)
{
    constexpr double kRate = 5'000'000;
    constexpr double kActionSeconds = 0.3;
    for (const double offset : {-0.009, -0.003, 0.0, 0.004, 0.009}) {
        SCOPED_TRACE(offset);
        RateIntegrator controller;
        controller.reset(kRate);
        const double half = 12e6;
        double fill = half;
        double rate = kRate;
        double worst = 0;
        for (int action = 0; action < 2000; ++action) {
            fill += (kRate * (1 + offset) - rate) / 8 * kActionSeconds;
            rate = controller.act(fill - half);
            ASSERT_GE(rate, controller.lowerLimit());
            ASSERT_LE(rate, controller.upperLimit());
            if (action > 100)
                worst = std::max(worst, std::abs(fill - half));
        }
        // A second's worth of the difference at most, about a tenth of a megabyte.
        EXPECT_LT(worst, 100'000.0);
    }
}

// The control starts the device at word 2, whatever word 3 held (a re-mux rate, an edited output
// rate); with 188+16 output word 3 counts the 16 added bytes, as the tab's own bitrates do.
TEST(NetworkRateControl, StartsTheDeviceAtTheStreamRate)
{
    const struct {
        OutputPackets packets;
        std::uint32_t word3;
    } cases[] = {{OutputPackets::P188, 38'000'000}, {OutputPackets::P188Plus16, 41'234'043}, {OutputPackets::P204, 38'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.packets));
        CQVDemoBoard board;
        PlaySetup setup;
        setup.packets = c.packets;
        setup.fileBitrate = 38'000'000;
        setup.outputBitrate = 60'000'000;  // re-mux up to it
        ASSERT_TRUE(applyPlaySetup(board, setup));
        NetworkRateControl control(board);
        control.begin();
        EXPECT_EQ(control.startRate(), 38'000'000);
        board.GetRegisters();
        CQvRegisters registers(&board);
        EXPECT_EQ(registers.registry().words[qvapi::kWordOutputFileBitrate], 38'000'000u);
        EXPECT_EQ(registers.registry().words[qvapi::kWordOutputBitrate], c.word3);
    }
}

// ---------------------------------------------------------------------------------------------
// On an emulated board

class OnAnEmulatedBoard : public testing::Test {
protected:
    static constexpr std::uint32_t kBitrate = 5'000'000;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_boards.start(error)) << error;
    }

    // The board as the tab leaves it for a play at the stream's rate.
    void prepare(CQVBoard& board)
    {
        ASSERT_TRUE(programPlayFpga(board, StreamFileKind::Dvb)) << board.GetLastErrorString();
        PlaySetup setup;
        setup.fileBitrate = kBitrate;
        setup.outputBitrate = kBitrate;
        ASSERT_TRUE(applyPlaySetup(board, setup));
    }

    FastFpgaLoads m_fastLoads;
    EmulatedPlayBoards m_boards;
};

// The station edits a register in the record under its lock and writes it a moment later
// (UpdateRegisters), as the "&Serial" box does. The rate control, acting on the play thread in
// between, must leave that edit alone: every edit reaches the device.
TEST_F(OnAnEmulatedBoard, TheRateControlLeavesTheStationsRegisterEditsAlone)
{
    ClaimedBoard board(m_boards.devicePath(0));
    ASSERT_NE(board.get(), nullptr);
    prepare(*board);
    // The control acts only while the output runs.
    setOutputRunning(*board, true);

    NetworkRateControl control(*board);
    control.begin();
    std::atomic<bool> running{true};
    std::thread playThread([&] {
        while (running) {
            control.run();
            std::this_thread::sleep_for(1ms);
        }
    });

    // Long enough for the control to act a dozen times, each time most likely between an edit
    // and its write.
    constexpr int kEdits = 120;
    int lost = 0;
    for (int i = 0; i < kEdits; ++i) {
        const bool serial = i % 2 == 0;
        {
            CQvRegisters registers(board.get());
            std::uint32_t& word = registers.registry().words[qvapi::kWordPlayConfig];
            word = serial ? word | playconfig::kSerialOutput : word & ~playconfig::kSerialOutput;
        }
        std::this_thread::sleep_for(10ms);
        board->UpdateRegisters(FALSE);
        const bool onDevice =
            (m_boards.device(0).registerWord(qvapi::kWordPlayConfig) & playconfig::kSerialOutput) != 0;
        lost += onDevice != serial;
    }
    running = false;
    playThread.join();
    EXPECT_EQ(lost, 0) << "of " << kEdits << " edits";
    EXPECT_GT(control.adaptedRate(), 0) << "the control never acted";
    EXPECT_TRUE(board->GetDeviceEnable());
}

// ---------------------------------------------------------------------------------------------
// A real stream over loopback to an emulated board

class NetworkPlay : public OnAnEmulatedBoard {
protected:
    void SetUp() override
    {
        OnAnEmulatedBoard::SetUp();
        m_input = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
        ASSERT_TRUE(streamlens::test::fileExists(m_input))
            << m_input << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
        m_stream = readFile(m_input);
        // The board follows the wall clock, and the test knows how much time passed on it.
        m_clock = std::make_unique<CountedDeviceClock>(m_boards.device(0));
    }
    void TearDown() override { m_sender.reset(); }

    std::uint32_t outputBitrateWord(CQVBoard& board)
    {
        CQvRegisters registers(&board);
        return registers.registry().words[qvapi::kWordOutputBitrate];
    }

    std::unique_ptr<CountedDeviceClock> m_clock;
    DecoderWithTrees<streamlens::test::RecordingTree> m_decoder;
    CPlayEngine m_engine{{}, PlayTiming{1ms, 1ms, 50ms}};
    std::unique_ptr<PacedStreamSender> m_sender;
    std::string m_input;
    Bytes m_stream;
};

// The output starts once the buffers are half full; from then on the device plays within
// 0.99..1.01 of the stream's rate, measured at its output against its own time, never runs dry,
// keeps the buffers about half full, and plays the stream as it was sent.
TEST_F(NetworkPlay, RateControlKeepsTheBuffersHalfFull)
{
    ClaimedBoard board(m_boards.devicePath(0));
    ASSERT_NE(board.get(), nullptr);
    prepare(*board);
    fifoResetStrobe(*board, 1ms);

    m_decoder.decoder.ResetStreamData();
    m_decoder.decoder.ResetListData(1, 1);
    m_engine.setDecoder(&m_decoder.decoder);
    m_engine.setNullPacketSize(188);
    m_engine.setStreamBitrate(kBitrate);
    const int port = freeUdpPort();
    NetworkInput input;
    input.port = port;
    input.rtp = true;
    ASSERT_EQ(m_engine.startNetwork(*board, input), PlayStartResult::Started) << m_engine.networkError();
    m_sender = std::make_unique<PacedStreamSender>(m_stream, port, true, static_cast<int>(kBitrate));
    ASSERT_TRUE(m_sender->isSending());

    const std::uint64_t capacity = NetworkRateControl::capacityOf(*board);
    ASSERT_GT(capacity, 0u);

    // The buffers fill at the stream's rate: about 20 s at 5 Mbit/s to half of them.
    PlayStatus status = m_engine.poll();
    const auto giveUp = std::chrono::steady_clock::now() + 90s;
    while (!status.outputRunning && status.state != PlayState::Idle && std::chrono::steady_clock::now() < giveUp) {
        ASSERT_EQ(outputBitrateWord(*board), kBitrate) << "before the output runs";
        std::this_thread::sleep_for(100ms);
        status = m_engine.poll();
    }
    ASSERT_TRUE(status.outputRunning) << "buffered " << status.deviceFifoLevel + status.ringFill + status.inFlight
                                      << " of a threshold of " << status.startThreshold;

    // At least half the capacity was in the buffers when the output started.
    EXPECT_GT(std::uint64_t{status.deviceFifoLevel} + status.ringFill + status.inFlight, status.startThreshold);
    EXPECT_LE(status.startThreshold, capacity / 2);

    // Eight seconds of play. The sender and the play thread move blocks of up to half a megabyte,
    // and a loaded machine may hold either back for a while, so the fill of one poll says little;
    // the middle of all of them stays near half the capacity.
    // The rate is measured from a step of the board's time taken wholly after the output started.
    const auto outputStart = m_clock->reading().deviceTime;
    CountedDeviceClock::Reading first = m_clock->reading();
    while (first.deviceTime < outputStart + 100ms && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(5ms);
        first = m_clock->reading();
    }
    std::vector<std::uint64_t> fills;
    bool controlActed = false;
    for (int i = 0; i < 80; ++i) {
        std::this_thread::sleep_for(100ms);
        status = m_engine.poll();
        ASSERT_EQ(status.state, PlayState::Playing) << CPlayEngine::endMessage(status.end);
        ASSERT_EQ(status.playErrors & playStatus::kUnderflow, 0u) << "poll " << i;
        fills.push_back(std::uint64_t{status.deviceFifoLevel} + status.ringFill + status.inFlight);
        controlActed = controlActed || status.adaptedRate > 0;
    }
    const CountedDeviceClock::Reading last = m_clock->reading();
    EXPECT_TRUE(controlActed);
    std::nth_element(fills.begin(), fills.begin() + static_cast<std::ptrdiff_t>(fills.size() / 2), fills.end());
    EXPECT_NEAR(static_cast<double>(fills[fills.size() / 2]), capacity / 2.0, capacity / 4.0);

    // What the output took from the FIFO over the board's own time: its rate. The output counts
    // whole bytes, so a reading may lag the exact figure by a byte.
    const double seconds = std::chrono::duration<double>(last.deviceTime - first.deviceTime).count();
    ASSERT_GT(seconds, 1.0);
    const auto drained = static_cast<double>(last.bytesDrained - first.bytesDrained);
    RecordProperty("output_rate", static_cast<int>(drained * 8 / seconds));
    EXPECT_GE(drained + 1, 0.99 * kBitrate / 8 * seconds);
    EXPECT_LE(drained - 1, 1.01 * kBitrate / 8 * seconds);
    EXPECT_TRUE(m_engine.stop());

    // Before its output ran the device sent null packets, then the pad; then comes the stream from
    // its first byte as the sender sent it.
    const Bytes sink = withoutLeadingNulls(readFile(m_boards.sinkPath(0)));
    const Bytes sent = withoutLeadingNulls(m_stream);
    const std::size_t compared = std::min(sink.size(), sent.size());
    ASSERT_GT(compared, 2'000'000u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(compared), sink.begin()));
}

}  // namespace
