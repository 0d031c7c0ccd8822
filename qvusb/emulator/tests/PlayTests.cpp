/*
 * Exercises the emulated board's play and record FIFOs through the driver's control codes and
 * register words, moving simulated time with advance(). Word 3 sets the output bitrate in bits per
 * second. Word 1 bit 31 opens the play output and bit 30 resets the play FIFO, while word 0 bit 31
 * runs capture. Word 13 reads the play FIFO level, word 12 the record FIFO level, and word 7 the
 * status flags, with bit 28 as underflow. Bytes sent by the driver are checked to add up as driver
 * ring plus in flight plus device FIFO plus drained. Later tests cover a small FIFO holding
 * transfers back, resets, record overflow, real-time clocking, refused starts and unplugging.
 */
#include "BoardFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvusb::emu {
namespace {

using namespace test;

// ---------------------------------------------------------------------------------------------
// Play

TEST_F(Board, PlayDrainsAtTheOutputBitrateAndFifoFiguresAddUp)
{
    constexpr std::uint32_t kBitrate = 8'000'000; // 1 MB/s
    constexpr std::size_t kBlock = 2 * kQvBulkTransferSize;
    constexpr int kBlocks = 8; // 1 MiB
    // 8,000,000 bit/s drains 1,000,000 bytes per simulated second, so 250 ms of output drains
    // 250,000 bytes.
    writeWord(3, kBitrate);
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    ASSERT_TRUE(m_device->playing());

    std::vector<std::uint8_t> block(kBlock, 0x47);
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, block), STATUS_SUCCESS);
    m_device->waitIdle();
    const std::uint64_t total = kBlock * kBlocks;

    // Output gate closed: everything sits in the device FIFO, nothing drains with time.
    m_device->advance(500ms);
    // The default device FIFO takes the whole 1 MiB, so all of it has been received and nothing is
    // left in the driver.
    EXPECT_EQ(m_device->playBytesReceived(), total);
    EXPECT_EQ(readWord(13), total);
    auto status = fifoStatus();
    EXPECT_EQ(status[3], 0u); // driver ring empty
    EXPECT_EQ(status[5], 0u); // nothing in flight

    writeWord(1, 1u << 31);
    m_device->advance(250ms);
    EXPECT_EQ(m_device->playBytesDrained(), 250'000u);
    EXPECT_EQ(readWord(13), total - 250'000u);
    m_device->advance(500ms);
    // This is 750 ms of running in total at 1,000,000 bytes/s.
    EXPECT_EQ(m_device->playBytesDrained(), 750'000u);
    // While the driver holds nothing, the FIFO level plus the drained count equals what was sent.
    EXPECT_EQ(readWord(13) + m_device->playBytesDrained(), total);
    EXPECT_EQ(readWord(7) & (1u << 28), 0u); // no underflow while data lasted

    // Another second would drain 1,000,000 more bytes, more than the 298,576 left of 1,048,576, so
    // the drain runs out and finds the FIFO empty.
    m_device->advance(1s);
    EXPECT_EQ(m_device->playBytesDrained(), total);
    EXPECT_LT(readWord(13), 408u);
    EXPECT_NE(readWord(7) & (1u << 28), 0u); // the drain found the FIFO empty
    EXPECT_EQ(readWord(7) & ((1u << 27) | (1u << 29) | (1u << 30)), 0u); // underflow is all it says
    m_device->advance(100ms);
    EXPECT_NE(readWord(7) & (1u << 28), 0u); // it stays until the play starts afresh

    // The FIFO reset strobe starts the play path afresh, its underflow flag included.
    writeWord(1, 1u << 30);
    writeWord(1, 0);
    EXPECT_EQ(readWord(7) & (1u << 28), 0u);

    ASSERT_EQ(control(IOCTL_QV_STOP_PLAY, {}), STATUS_SUCCESS);
    EXPECT_FALSE(m_device->playing());
    EXPECT_EQ(m_driver->playTransferErrors(), 0u);
}

TEST_F(Board, PlayTransfersWaitForFifoRoomAndFlowAsItDrains)
{
    EmulatorConfig config;
    // The FIFO holds four transfers and the block is eight. Only four reach the device; the other
    // four wait in the driver ring or in flight.
    config.playFifoSize = 4 * kQvBulkTransferSize;
    start(config);
    // A bitrate of 8 × the transfer size in bits per second drains one transfer's bytes per
    // second.
    writeWord(3, 8 * kQvBulkTransferSize); // one transfer per second
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    std::vector<std::uint8_t> block(8 * kQvBulkTransferSize, 1);
    ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, block), STATUS_SUCCESS);
    m_device->waitIdle();
    EXPECT_EQ(m_device->playBytesReceived(), 4 * kQvBulkTransferSize);
    auto status = fifoStatus();
    EXPECT_EQ(status[3] + status[5] + readWord(13), block.size()); // ring + in flight + device FIFO

    writeWord(1, 1u << 31);
    m_device->advance(2s);
    // Two seconds drain two transfers. The room they free lets two more in, so received rises to
    // six and the FIFO stays full at four.
    EXPECT_EQ(m_device->playBytesReceived(), 6 * kQvBulkTransferSize);
    EXPECT_EQ(readWord(13), 4 * kQvBulkTransferSize);
    status = fifoStatus();
    EXPECT_EQ(status[3] + status[5] + readWord(13) + m_device->playBytesDrained(), block.size());
}

TEST_F(Board, FifoResetStrobeAndDeviceResetEmptyTheFifos)
{
    writeWord(3, 8'000'000);
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    std::vector<std::uint8_t> block(4 * kQvBulkTransferSize, 0x47);
    ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, block), STATUS_SUCCESS);
    m_device->waitIdle();
    ASSERT_EQ(readWord(13), block.size());
    // The strobe empties the play FIFO at once, with no time advanced.
    writeWord(1, 1u << 30);
    EXPECT_EQ(readWord(13), 0u);
    EXPECT_EQ(readWord(1), 0u); // the strobe does not stick

    ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, block), STATUS_SUCCESS);
    m_device->waitIdle();
    // Capture runs with no record transfers started, so the record FIFO (word 12) fills over the
    // 100 ms.
    writeWord(0, 1u << 31);
    m_device->advance(100ms);
    ASSERT_GT(readWord(12), 0u);
    // Device reset stops play and empties both FIFOs, while the configuration words written before
    // it stay.
    ASSERT_EQ(control(IOCTL_QV_RESET_DEVICE, {}), STATUS_SUCCESS);
    EXPECT_FALSE(m_device->playing());
    EXPECT_EQ(readWord(12), 0u);
    EXPECT_EQ(readWord(13), 0u);
    EXPECT_EQ(readWord(3), 8'000'000u); // registers 0..6 survive the reset
    EXPECT_EQ(readWord(0), 1u << 31);
}

TEST_F(Board, RecordFifoOverflowIsFlagged)
{
    EmulatorConfig config;
    // With a 1 MiB record FIFO there is no overflow after 100 ms. By 600 ms word 12 holds exactly
    // the size and bit 23 of word 7 is set, so the level stops at the capacity instead of growing.
    config.recordFifoSize = 1u << 20;
    start(config);
    writeWord(0, 1u << 31); // capture runs, but nobody takes the data
    m_device->advance(100ms);
    EXPECT_EQ(readWord(7) & (1u << 23), 0u);
    m_device->advance(500ms);
    EXPECT_EQ(readWord(12), 1u << 20);
    EXPECT_NE(readWord(7) & (1u << 23), 0u);
}

TEST_F(Board, WallClockModeMovesDataWithoutAdvanceCalls)
{
    writeWord(3, 80'000'000);
    // The output is opened before play starts, so data drains as soon as the wall clock runs.
    writeWord(1, 1u << 31);
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    std::vector<std::uint8_t> block(4 * kQvBulkTransferSize, 0x47);
    ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, block), STATUS_SUCCESS);
    m_device->startWallClock();
    // Only progress is checked, not its pace; the generous bound just keeps a broken clock from hanging.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (m_device->playBytesDrained() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    // The clock is stopped before the figures are read, so the FIFO level and the drained count
    // come from the same moment and add up to the block.
    m_device->stopWallClock();
    EXPECT_GT(m_device->playBytesDrained(), 0u);
    const std::uint64_t drained = m_device->playBytesDrained();
    EXPECT_EQ(readWord(13) + drained, block.size());
}

TEST_F(Board, RefusedStartsLeaveNothingInFlight)
{
    // Both starts are refused by the device. The driver then returns STATUS_UNSUCCESSFUL and keeps
    // no record transfers queued on either side.
    m_device->faults().refusePlayStart(true);
    m_device->faults().refuseRecordStart(true);
    EXPECT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(control(IOCTL_QV_START_RECORD, {}), STATUS_UNSUCCESSFUL);
    m_device->waitIdle();
    EXPECT_FALSE(m_device->playing());
    EXPECT_FALSE(m_device->recording());
    EXPECT_EQ(m_driver->recordTransfersInFlight(), 0u);
    EXPECT_EQ(m_device->pendingTransfers(EmulatedDevice::kRecordPipe), 0u);
}

TEST_F(Board, UnplugDuringPlayFailsEveryCallCleanly)
{
    EmulatorConfig config;
    // Six transfers against a two-transfer FIFO draining 1 MB/s, plus a started record, leave
    // transfers of both pipes pending on the device after 20 ms.
    config.playFifoSize = 2 * kQvBulkTransferSize; // keeps play transfers waiting on the device
    start(config);
    writeWord(3, 8'000'000);
    writeWord(1, 1u << 31);
    ASSERT_EQ(control(IOCTL_QV_START_PLAY, {}), STATUS_SUCCESS);
    std::vector<std::uint8_t> block(kQvBulkTransferSize * 6, 0x47);
    ASSERT_EQ(control(IOCTL_QV_WRITE_PLAY_DATA, block), STATUS_SUCCESS);
    ASSERT_EQ(control(IOCTL_QV_START_RECORD, {}), STATUS_SUCCESS);
    m_device->advance(20ms);
    const std::size_t playWaiting = m_device->pendingTransfers(EmulatedDevice::kPlayPipe);
    ASSERT_GT(playWaiting, 0u);
    ASSERT_GT(m_device->pendingTransfers(EmulatedDevice::kRecordPipe), 0u);

    // Unplugging ends every pending transfer, and each waiting play transfer is counted as an
    // error.
    m_device->unplug();
    m_device->waitIdle();
    EXPECT_EQ(m_driver->recordTransfersInFlight(), 0u);
    EXPECT_EQ(m_driver->playTransfersInFlight(), 0u);
    EXPECT_EQ(m_driver->playTransferErrors(), playWaiting); // they ended with an error, not silently

    // Calls that reach the device now report STATUS_DEVICE_REMOVED, and the direct USB calls below
    // report NoDevice.
    for (std::uint32_t code : {IOCTL_QV_GET_FPGA_STATE, IOCTL_QV_GET_USB_SPEED, IOCTL_QV_GET_FPGA_ACCESS_STATE}) {
        std::vector<std::uint8_t> out(1);
        EXPECT_EQ(control(code, {}, &out), STATUS_DEVICE_REMOVED);
    }
    EXPECT_EQ(control(IOCTL_QV_SET_FPGA_ADDRESS, {4}), STATUS_DEVICE_REMOVED);
    EXPECT_EQ(control(IOCTL_QV_WRITE_FPGA_REGS, {1, 2, 3, 4}), STATUS_DEVICE_REMOVED);
    EXPECT_EQ(control(IOCTL_QV_RESET_DEVICE, {}), STATUS_DEVICE_REMOVED);
    std::uint8_t byte = 0;
    EXPECT_EQ(m_device->controlTransfer(kVendorRequestIn, kVendorGetUsbSpeed, 0, 0, &byte, 1, 100ms).result,
              UsbResult::NoDevice);
    BulkTransfer late;
    std::vector<std::uint8_t> buffer(512);
    late.pipeIndex = EmulatedDevice::kPlayPipe;
    late.buffer = buffer.data();
    late.length = buffer.size();
    EXPECT_EQ(m_device->submitBulk(late), UsbResult::NoDevice);
    EXPECT_EQ(m_device->resetPipe(EmulatedDevice::kPlayPipe), UsbResult::NoDevice);
    m_device->advance(1s); // time passing on a gone device changes nothing
    // Stopping play and record still succeeds on a removed device.
    EXPECT_EQ(control(IOCTL_QV_STOP_PLAY, {}), STATUS_SUCCESS);
    EXPECT_EQ(control(IOCTL_QV_STOP_RECORD, {}), STATUS_SUCCESS);
}

} // namespace
} // namespace qvusb::emu
