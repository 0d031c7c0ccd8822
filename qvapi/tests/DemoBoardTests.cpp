/*
 * Exercises the demo board without any device: its fixed identity, its register record, its
 * maintenance calls, play FIFO filling and draining, record pacing and content, source commands,
 * and a concurrent send and poll. ClockedDemoBoard overrides nowMs so each test moves time by hand
 * instead of waiting. The fixture points QVUSB_RUNTIME_DIR at a fresh temporary directory before
 * it builds the board, and removes that directory after the board is gone. Tests write
 * configuration words through CQvRegisters before StartPlaying or StartRecording, then poll and
 * read the FIFO usage word back the same way.
 */
#include "qvapi/DemoBoard.h"
#include "qvapi/Registers.h"

#include "EmulatedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace qvapi;

// The demo board with a clock the test moves.
class ClockedDemoBoard : public CQVDemoBoard {
public:
    // The counter is atomic because the concurrent test advances it from one thread while another
    // thread calls into the board.
    void advanceMs(std::uint64_t ms) { m_now += ms; }

protected:
    // Every elapsed-time figure below comes from this value, so a test's results depend only on
    // its advanceMs calls.
    std::uint64_t nowMs() const override { return m_now.load(); }

private:
    std::atomic<std::uint64_t> m_now{1000000};
};

class DemoBoardTest : public ::testing::Test {
protected:
    // The variable must be set before make_unique, so the board's constructor already sees the
    // temporary directory.
    void SetUp() override
    {
        // The board has no device, but its base still names a socket; keep that out of /run.
        m_runtime = test::makeTempDirectory("qvapi-demo");
        ASSERT_FALSE(m_runtime.empty());
        ::setenv("QVUSB_RUNTIME_DIR", m_runtime.c_str(), 1);
        m_board = std::make_unique<ClockedDemoBoard>();
    }

    void TearDown() override
    {
        // The board is destroyed first, so anything it created under the runtime directory is
        // released before remove_all deletes the tree.
        m_board.reset();
        std::filesystem::remove_all(m_runtime);
    }

    // Each call builds a fresh CQvRegisters over the board and writes one word of its record in
    // place.
    void setWord(unsigned word, std::uint32_t value)
    {
        CQvRegisters registers(m_board.get());
        registers.registry().words[word] = value;
    }

    std::uint32_t word(unsigned index)
    {
        CQvRegisters registers(m_board.get());
        return registers.registry().words[index];
    }

    std::string m_runtime;
    std::unique_ptr<ClockedDemoBoard> m_board;
};

// Bit 31 of the play configuration word lets the FIFO drain on poll. Bit 8 makes it drain at the
// output bitrate word, as the drain cases show.
constexpr std::uint32_t kPlayRunning = 1u << 31;
constexpr std::uint32_t kUseOutputBitrate = 1u << 8;

TEST_F(DemoBoardTest, IdentityIsTheFixedDemoDescription)
{
    // The byte layout is checked directly. The name fills bytes 16..29, so byte 30, its
    // terminator, falls into the must-be-zero sweep. The serial bytes 108..115 are skipped here
    // and checked through serialNumberOf instead.
    _QVDEVICEINFO info{};
    ASSERT_TRUE(m_board->GetDeviceInfo(&info));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(bytes[7], 1);
    EXPECT_EQ(bytes[10], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 16), "QV Demo Device");
    EXPECT_EQ(bytes[106], 2);
    EXPECT_EQ(bytes[107], 1);
    EXPECT_EQ(serialNumberOf(info), -1);
    EXPECT_EQ(bytes[119], 255);
    const std::vector<std::size_t> nonzero = {0, 1, 2, 3, 7, 10, 106, 107, 119};
    for (std::size_t i = 0; i < sizeof info; ++i) {
        const bool named = i >= 16 && i < 30;
        const bool serial = i >= 108 && i < 116;
        if (named || serial || std::find(nonzero.begin(), nonzero.end(), i) != nonzero.end())
            continue;
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(m_board->GetDeviceType(), QVDEMO);
    EXPECT_EQ(m_board->GetSerialNumber(), -1);
    EXPECT_TRUE(m_board->IsUsbDeviceHighSpeed());
    EXPECT_TRUE(m_board->GetDeviceEnable());
    EXPECT_TRUE(m_board->IsUSBFPGAProgrammed());
    EXPECT_TRUE(m_board->IsFPGAUpToDate(FPGA_MODE_DVB_PLAY));
    EXPECT_TRUE(m_board->IsFPGAUpToDate(FPGA_MODE_RAW_REC));
}

TEST_F(DemoBoardTest, RegisterRecordHoldsTheDemoValues)
{
    const std::uint32_t expected[16] = {0x08016001, 0x08064845, 40000000, 40000000, 1, 0x10000000, 0x10000000,
                                        0x0040003C, 395803,     2700000,    0,        0, 0,          0,
                                        0,          64};
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(word(i), expected[i]) << "word " << i;
    // 395803 bytes per 100 ms, the pace the record test sees, times 8 bits times 10 gives 31664240
    // bits per second.
    EXPECT_EQ(m_board->GetRawInputBitrate(), 31664240u);
}

TEST_F(DemoBoardTest, MaintenanceOperationsSucceedAtOnce)
{
    BOOL upToDate = FALSE;
    EXPECT_TRUE(m_board->FpgaUpdateCheckVersion(0, &upToDate));
    EXPECT_TRUE(upToDate);
    upToDate = FALSE;
    EXPECT_TRUE(m_board->SAFirmUpdateCheckVersion(&upToDate));
    EXPECT_TRUE(upToDate);
    EXPECT_EQ(m_board->FpgaUpdateGetNum(), 1);
    EXPECT_STREQ(m_board->FpgaUpdateGetProgFilename(), "DemoFile.qvxpof");
    EXPECT_STREQ(m_board->SAFirmUpdateGetProgFilename(), "DemoFile.qvxpof");
    // Programming finishes inside the call, which is why progress reads 100 and the status reads
    // finished right away.
    EXPECT_TRUE(m_board->FpgaUpdateProg());
    EXPECT_TRUE(m_board->SAFirmUpdateProg());
    EXPECT_EQ(m_board->FpgaUpdateGetProgress(), 100);
    EXPECT_EQ(m_board->SAFirmUpdateGetProgress(), 100);
    EXPECT_EQ(m_board->FpgaUpdateGetStat(), UPDATE_STAT_FINISHED);
    EXPECT_EQ(m_board->SAFirmUpdateGetStat(), UPDATE_STAT_FINISHED);
    EXPECT_TRUE(m_board->Ping());
    EXPECT_TRUE(m_board->ResetDevice());

    // EEPROM access succeeds without moving data.
    std::uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint32_t length = sizeof buffer;
    // The buffer keeps 1..8 afterwards, which shows that both reads succeed without writing into
    // it.
    EXPECT_TRUE(m_board->GetEEpromData(buffer, 0, &length));
    EXPECT_TRUE(m_board->GetPrivateEEpromData(buffer, 0, &length, 0));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[7], 8);
}

TEST_F(DemoBoardTest, FifoStatusReportsEmptyRings)
{
    std::uint32_t status[6];
    // Filling with 0xAB shows that every one of the six words was written. The earlier send shows
    // the rings still read zero after play data was queued.
    std::memset(status, 0xAB, sizeof status);
    std::uint32_t length = 0;
    ASSERT_TRUE(m_board->SendPlayPacket(nullptr, 100000));
    ASSERT_TRUE(m_board->GetFifoStatus(status, sizeof status, &length));
    EXPECT_EQ(length, 24u);
    for (const std::uint32_t value : status)
        EXPECT_EQ(value, 0u);

    // A short buffer gets only what fits.
    std::uint32_t small[2] = {7, 7};
    // With room for 4 bytes only one word is copied, and the reported length drops to 4. The
    // second word keeps its 7.
    ASSERT_TRUE(m_board->GetFifoStatus(small, 4, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(small[0], 0u);
    EXPECT_EQ(small[1], 7u);
}

TEST_F(DemoBoardTest, StoppedOutputFillsTheFifoToItsLimitThenRefuses)
{
    // With bit 31 clear, the 5000 ms advance and poll must leave the FIFO exactly at its limit.
    setWord(kWordPlayConfig, kUseOutputBitrate); // bit 31 clear: nothing drains
    ASSERT_TRUE(m_board->StartPlaying());
    const std::uint32_t block = 0x10000;
    for (std::uint32_t sent = 0; sent < CQVDemoBoard::kPlayFifoLimit; sent += block)
        ASSERT_TRUE(m_board->SendPlayPacket(nullptr, block));
    m_board->advanceMs(5000);
    m_board->QVDemoBoardPoll();
    EXPECT_EQ(word(kWordPlayFifoUsage), CQVDemoBoard::kPlayFifoLimit);
    // Once the FIFO is full, both the buffered and the direct send refuse even a single byte. The
    // level does not change.
    EXPECT_FALSE(m_board->SendPlayPacket(nullptr, 1));
    EXPECT_FALSE(m_board->SendPlayPacketDirect(nullptr, 1));
    EXPECT_EQ(word(kWordPlayFifoUsage), CQVDemoBoard::kPlayFifoLimit);
    // Stopping empties the FIFO. The 0xFFFFFFFF send is then refused even though the FIFO is
    // empty.
    ASSERT_TRUE(m_board->StopPlaying());
    EXPECT_EQ(word(kWordPlayFifoUsage), 0u);
    // A length that would wrap a 32-bit sum is refused too.
    EXPECT_FALSE(m_board->SendPlayPacket(nullptr, 0xFFFFFFFFu));
    EXPECT_EQ(word(kWordPlayFifoUsage), 0u);
}

// Each case gives the configuration word, the file and output bitrates in bits per second, the
// milliseconds polled in 100 ms steps, the bytes sent before polling and the expected usage word
// after.
struct DrainCase {
    const char* name;
    std::uint32_t playConfig;
    std::uint32_t fileBitrate;
    std::uint32_t outputBitrate;
    std::uint64_t elapsedMs;
    std::uint32_t sent;
    std::uint32_t levelAfter;
};

class DemoDrainTest : public DemoBoardTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DemoDrainTest, DrainsAtTheChosenRate)
{
    const DrainCase& c = GetParam();
    setWord(kWordPlayConfig, c.playConfig);
    setWord(kWordOutputFileBitrate, c.fileBitrate);
    setWord(kWordOutputBitrate, c.outputBitrate);
    ASSERT_TRUE(m_board->StartPlaying());
    ASSERT_TRUE(m_board->SendPlayPacket(nullptr, c.sent));
    // Polled in steps, as the status timer does; the total must not depend on the steps.
    for (std::uint64_t done = 0; done < c.elapsedMs; done += 100) {
        m_board->advanceMs(100);
        m_board->QVDemoBoardPoll();
    }
    EXPECT_EQ(word(kWordPlayFifoUsage), c.levelAfter);
}

// At a file bitrate of 8000000 bits per second, 1 s drains 1000000 bytes, leaving 7000000. The
// maximum rate, with both bitrates zero, drains 3375000 bytes in 100 ms. With 5000000 due but only
// 1000000 sent, the level stops at 0. Without bit 31 nothing drains.
INSTANTIATE_TEST_SUITE_P(
    Rates, DemoDrainTest,
    ::testing::Values(
        // 40 Mbit/s for 1 s: 5000000 bytes at most.
        DrainCase{"OutputBitrate", kPlayRunning | kUseOutputBitrate, 1000000, 40000000, 1000, 8000000, 3000000},
        DrainCase{"FileBitrate", kPlayRunning | 1u, 8000000, 40000000, 1000, 8000000, 7000000},
        DrainCase{"MaximumRate", kPlayRunning | 2u, 0, 0, 100, 8000000, 8000000 - 3375000},
        DrainCase{"DrainStopsAtEmpty", kPlayRunning | kUseOutputBitrate, 0, 40000000, 1000, 1000000, 0},
        DrainCase{"NotRunning", kUseOutputBitrate, 0, 40000000, 1000, 8000000, 8000000}),
    [](const ::testing::TestParamInfo<DrainCase>& paramInfo) { return paramInfo.param.name; });

TEST_F(DemoBoardTest, RecordDeliversWhatIsDueInWholeBlocks)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    // Both 12345 here and 99 in the next test are overwritten with 0, so the assertions show the
    // length is always written, even when nothing is due.
    std::uint32_t length = 12345;
    ASSERT_TRUE(m_board->StartRecording());
    ASSERT_TRUE(m_board->GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length));
    EXPECT_EQ(length, 0u);

    m_board->advanceMs(100);
    ASSERT_TRUE(m_board->GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length));
    // 395776 is 773 blocks of 512. After 200 ms, 791606 bytes are due, and 1546 whole blocks make
    // 791552.
    EXPECT_EQ(length, 395776u); // 395803 due, whole 512-byte blocks

    // The 27 bytes left over come with the next call.
    m_board->advanceMs(100);
    ASSERT_TRUE(m_board->GetRecordPacketDirect(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length));
    EXPECT_EQ(length, 791552u - 395776u);

    // A small buffer limits the length.
    m_board->advanceMs(100);
    ASSERT_TRUE(m_board->GetRecordPacket(buffer.data(), 1000, &length));
    // A 1000-byte buffer holds one whole 512-byte block only, so 512 is delivered.
    EXPECT_EQ(length, 512u);
}

TEST_F(DemoBoardTest, RecordBeforeStartDeliversNothing)
{
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t length = 99;
    // Time that passes before StartRecording earns no data.
    m_board->advanceMs(100000);
    ASSERT_TRUE(m_board->GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length));
    EXPECT_EQ(length, 0u);
}

struct PacketCase {
    const char* name;
    std::uint32_t status;
    std::size_t packetSize;
};

class DemoPacketTest : public DemoBoardTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(DemoPacketTest, RecordedStreamRepeatsTheDemoPacket)
{
    setWord(kWordStatusError, GetParam().status);
    const std::size_t size = GetParam().packetSize;
    ASSERT_TRUE(m_board->StartRecording());
    m_board->advanceMs(1000);
    std::vector<std::uint8_t> stream;
    // Blocks that do not end on a packet boundary: the position runs on across calls.
    for (int i = 0; i < 20; ++i) {
        // 1536 bytes is three 512-byte blocks, but not a multiple of 188 or 204. Each call must
        // therefore resume mid-packet. After 1000 ms far more is due than the 20 blocks read.
        std::vector<std::uint8_t> block(1536);
        std::uint32_t length = 0;
        ASSERT_TRUE(m_board->GetRecordPacket(block.data(), static_cast<std::uint32_t>(block.size()), &length));
        ASSERT_EQ(length, block.size());
        stream.insert(stream.end(), block.begin(), block.end());
    }
    const auto& packet = CQVDemoBoard::demoPacket();
    // These check that the packet starts with a 0x47 byte and carries QVDEMO at offset 10. The
    // loop then requires the stream to repeat its first 188 or 204 bytes, as the status word
    // chooses.
    ASSERT_EQ(packet[0], 0x47);
    ASSERT_EQ(std::memcmp(packet.data() + 10, "QVDEMO", 6), 0);
    for (std::size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(stream[i], packet[i % size]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoPacketTest,
                         ::testing::Values(PacketCase{"Packets188", 0x0040003C, 188},
                                           PacketCase{"Packets204", 0x0040003D, 204}),
                         [](const ::testing::TestParamInfo<PacketCase>& paramInfo) { return paramInfo.param.name; });

TEST_F(DemoBoardTest, RecordAtMaximumRateWhenConfigured)
{
    setWord(kWordRecordConfig, 0x2);
    ASSERT_TRUE(m_board->StartRecording());
    m_board->advanceMs(10);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint32_t length = 0;
    ASSERT_TRUE(m_board->GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length));
    // Configuration 0x2 records at the maximum rate. 10 ms gives 337500 bytes, cut to 659 whole
    // blocks, or 337408.
    EXPECT_EQ(length, 337500u / 512 * 512);
}

TEST_F(DemoBoardTest, SourceStatusCommandFillsTheRecord)
{
    std::uint8_t record[32];
    std::memset(record, 0xEE, sizeof record);
    // The record is prefilled with 0xEE. It comes back with a 32-bit flag of 1 at offset 0 and
    // doubles at offsets 8 and 16.
    ASSERT_TRUE(m_board->DvbSource(33, record));
    std::uint32_t flag = 0;
    double first = 0;
    double second = 0;
    std::memcpy(&flag, record, 4);
    std::memcpy(&first, record + 8, 8);
    std::memcpy(&second, record + 16, 8);
    EXPECT_EQ(flag, 1u);
    EXPECT_DOUBLE_EQ(first, 23.4);
    EXPECT_DOUBLE_EQ(second, 4.65);

    std::uint8_t untouched[32];
    std::memset(untouched, 0xEE, sizeof untouched);
    // Command 19 and a null record both return TRUE. The second buffer must keep every 0xEE byte.
    EXPECT_TRUE(m_board->DvbSource(19, untouched));
    EXPECT_TRUE(m_board->DvbSource(33, nullptr));
    for (const std::uint8_t byte : untouched)
        EXPECT_EQ(byte, 0xEE);
}

// The play thread raises the level while the status timer lowers it: every byte is accounted for.
TEST_F(DemoBoardTest, ConcurrentSendAndPollLoseNoUpdate)
{
    setWord(kWordPlayConfig, kPlayRunning | kUseOutputBitrate);
    // 8000 bits per second is 1000 bytes per second. Each 1 ms poll then owes exactly one byte.
    setWord(kWordOutputBitrate, 8000); // 1 byte per ms
    ASSERT_TRUE(m_board->StartPlaying());
    constexpr int kSends = 20000;
    constexpr int kPolls = 5000;
    std::atomic<bool> go{false};
    std::thread player([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < kSends; ++i)
            ASSERT_TRUE(m_board->SendPlayPacket(nullptr, 3));
    });
    std::thread poller([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < kPolls; ++i) {
            m_board->advanceMs(1);
            m_board->QVDemoBoardPoll();
        }
    });
    // Both threads spin until this store, so their sends and polls overlap instead of running one
    // after the other.
    go = true;
    player.join();
    poller.join();
    // Drained bytes never exceed what was due (kPolls) nor what was sent, so the level is the
    // difference exactly when no update was lost. A final poll drains what the last sends left.
    m_board->QVDemoBoardPoll();
    const std::uint32_t sent = 3u * kSends;
    // 20000 sends of 3 bytes queue 60000 bytes, and 5000 one-byte drains leave 55000.
    EXPECT_EQ(word(kWordPlayFifoUsage), sent - static_cast<std::uint32_t>(kPolls));
}

} // namespace
