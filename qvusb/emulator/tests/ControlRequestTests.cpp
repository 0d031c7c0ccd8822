#include "BoardFixture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qvusb::emu {
namespace {

using namespace test;

// ---------------------------------------------------------------------------------------------
// Endpoint 0

TEST_F(Board, DescriptorFactsAndFirmwareAnswers)
{
    EXPECT_EQ(m_device->deviceRelease(), kReleaseFirmware);
    EXPECT_EQ(m_device->ep0MaxPacketSize(), 64);
    const auto pipes = m_device->pipes();
    ASSERT_EQ(pipes.size(), 3u);
    EXPECT_FALSE(pipes[0].directionIn);
    EXPECT_FALSE(pipes[1].directionIn);
    EXPECT_TRUE(pipes[2].directionIn);
    for (const auto& pipe : pipes)
        EXPECT_EQ(pipe.maxPacketSize, 512);
    EXPECT_TRUE(m_driver->hasPlayPipeline());
    EXPECT_TRUE(m_driver->hasRecordPipeline());

    std::vector<std::uint8_t> info(kQvBoardInfoSize);
    ASSERT_EQ(control(IOCTL_QV_GET_BOARD_INFO, {}, &info), STATUS_SUCCESS);
    ASSERT_EQ(info.size(), kQvBoardInfoSize);
    EXPECT_EQ(info[1], 23);
    EXPECT_EQ(le32(&info[kQvBoardInfoRingSizeOffset]), kQvRingSize);
    EXPECT_EQ(readByte(IOCTL_QV_GET_USB_SPEED), 1);
    EXPECT_EQ(readByte(IOCTL_QV_GET_FPGA_STATE) & kFpgaStateConfigured, 0);

    // Scratch requests echo what went out, across more than one piece.
    std::vector<std::uint8_t> scratch(150);
    for (std::size_t i = 0; i < scratch.size(); ++i)
        scratch[i] = static_cast<std::uint8_t>(i * 3 + 1);
    ASSERT_EQ(control(IOCTL_QV_WRITE_REQUEST_34, scratch), STATUS_SUCCESS);
    std::vector<std::uint8_t> echo(scratch.size());
    ASSERT_EQ(control(IOCTL_QV_READ_REQUEST_35, {}, &echo), STATUS_SUCCESS);
    EXPECT_EQ(echo, scratch);
}

TEST_F(Board, RequestsTheFirmwareDoesNotKnowFailAndInjectedFaultsReachTheCaller)
{
    // The AVR109 channel is not part of this board model: its requests stall.
    EXPECT_EQ(control(IOCTL_QV_CHANNEL_OPEN, {}), STATUS_UNSUCCESSFUL);
    const std::uint8_t unknownRequest = 0x5A;
    std::uint8_t byte = 0;
    EXPECT_EQ(m_device->controlTransfer(kVendorRequestIn, unknownRequest, 0, 0, &byte, 1, 100ms).result,
              UsbResult::Stall);

    m_device->faults().injectControlFault(kVendorGetFpgaState, UsbResult::Timeout);
    m_device->faults().injectControlFault(kVendorGetUsbSpeed, UsbResult::Stall);
    std::vector<std::uint8_t> out(1);
    EXPECT_EQ(control(IOCTL_QV_GET_FPGA_STATE, {}, &out), STATUS_IO_TIMEOUT);
    out.resize(1);
    EXPECT_EQ(control(IOCTL_QV_GET_USB_SPEED, {}, &out), STATUS_UNSUCCESSFUL);
    // One-shot: the next request is answered again.
    EXPECT_EQ(readByte(IOCTL_QV_GET_USB_SPEED), 1);
}

TEST_F(Board, HeldRequestTimesOutAtTheHostsLimitOrGoesOnOnceReleased)
{
    m_device->faults().holdControlRequests(kVendorGetUsbSpeed);
    std::uint8_t speed = 0xEE;
    EXPECT_EQ(m_device->controlTransfer(kVendorRequestIn, kVendorGetUsbSpeed, 0, 0, &speed, 1, 20ms).result,
              UsbResult::Timeout);
    EXPECT_EQ(speed, 0xEE);
    // Other requests are answered meanwhile.
    EXPECT_EQ(readByte(IOCTL_QV_GET_FPGA_STATE) & kFpgaStateConfigured, 0);

    std::promise<ControlResult> answered;
    std::thread asker([&] {
        answered.set_value(m_device->controlTransfer(kVendorRequestIn, kVendorGetUsbSpeed, 0, 0, &speed, 1, 60s));
    });
    auto answer = answered.get_future();
    // Held until released: still unanswered after a request that went past it.
    EXPECT_EQ(readByte(IOCTL_QV_GET_FPGA_STATE) & kFpgaStateConfigured, 0);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    m_device->faults().releaseControlRequests();
    const ControlResult result = answer.get();
    asker.join();
    EXPECT_EQ(result.result, UsbResult::Success);
    EXPECT_EQ(result.transferred, 1u);
    EXPECT_EQ(speed, 1);
}

TEST_F(Board, RegisterRoundTripWithAutoIncrementAndAccessState)
{
    // 28 bytes: words 0..6 written in one request that the driver splits into pieces.
    std::vector<std::uint8_t> block(28);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(0x10 + i);
    block[1] = 0x00; // keep the PID-clear strobe of word 0 out of the way
    block[3] = 0x00; // and the FIFO-reset and running bits
    block[7] = 0x00;
    ASSERT_EQ(writeRegisters(0, block), STATUS_SUCCESS);
    EXPECT_EQ(readByte(IOCTL_QV_GET_FPGA_ACCESS_STATE) & kFpgaAccessWriteFailed, 0);
    EXPECT_EQ(readRegisters(0, block.size()), block);
    EXPECT_EQ(readByte(IOCTL_QV_GET_FPGA_ACCESS_STATE) & kFpgaAccessReadFailed, 0);

    // A write that starts in the middle continues at the next addresses.
    ASSERT_EQ(writeRegisters(13, {0xA1, 0xA2, 0xA3}), STATUS_SUCCESS);
    EXPECT_EQ(readRegisters(12, 5), (std::vector<std::uint8_t>{block[12], 0xA1, 0xA2, 0xA3, block[16]}));

    // A write longer than one piece: 100 bytes from address 100.
    std::vector<std::uint8_t> longBlock(100);
    for (std::size_t i = 0; i < longBlock.size(); ++i)
        longBlock[i] = static_cast<std::uint8_t>(255 - i);
    ASSERT_EQ(writeRegisters(100, longBlock), STATUS_SUCCESS);
    EXPECT_EQ(readRegisters(100, longBlock.size()), longBlock);

    m_device->faults().failRegisterWrites(true);
    ASSERT_EQ(writeRegisters(20, {1, 2, 3, 4}), STATUS_SUCCESS);
    EXPECT_NE(readByte(IOCTL_QV_GET_FPGA_ACCESS_STATE) & kFpgaAccessWriteFailed, 0);
    m_device->faults().failRegisterWrites(false);
    EXPECT_EQ(readRegisters(20, 4), (std::vector<std::uint8_t>(block.begin() + 20, block.begin() + 24)));
    EXPECT_EQ(readByte(IOCTL_QV_GET_FPGA_ACCESS_STATE) & kFpgaAccessWriteFailed, kFpgaAccessWriteFailed);

    m_device->faults().failRegisterReads(true);
    readRegisters(0, 4);
    EXPECT_NE(readByte(IOCTL_QV_GET_FPGA_ACCESS_STATE) & kFpgaAccessReadFailed, 0);
    m_device->faults().failRegisterReads(false);

    m_device->faults().refuseFpgaAddress(true);
    EXPECT_EQ(control(IOCTL_QV_SET_FPGA_ADDRESS, {4}), STATUS_UNSUCCESSFUL);
}

// A board powers up with the register words the demo board shows after construction: words 0..6
// the defaults of the register view (re-mux on: play configuration bits 6 and 14), the status of
// an input in sync, the input's byte count per 100 ms (31664240 bit/s), 15 audio channels and an
// empty PID table of 64 entries; nothing else is set.
TEST_F(Board, RegistersPowerUpAsTheDemoBoardShowsThem)
{
    const std::uint32_t expected[16] = {
        0x08016001, 0x08064845, 40000000, 40000000, 1, 0x10000000, 0x10000000, 0x0040003C,
        395803,     2700000,    0,        0,        0, 0,          15,         64,
    };
    const std::vector<std::uint8_t> block = readRegisters(0, 64);
    for (unsigned word = 0; word < 16; ++word)
        EXPECT_EQ(le32(&block[word * 4]), expected[word]) << "word " << word;
    EXPECT_EQ(le32(&block[4]) & ((1u << 6) | (1u << 14)), (1u << 6) | (1u << 14)); // re-mux on
    EXPECT_EQ(readRegisters(64, 192), std::vector<std::uint8_t>(192, 0));
}

TEST_F(Board, PidTableWindowFillsUpToCapacityAndClearStrobeEmptiesIt)
{
    EXPECT_EQ(readWord(15) & 0xFFFF, 64u);
    for (std::uint32_t pid : {0x100u, 0x101u, 0x1FFFu})
        ASSERT_EQ(writeRegisters(96, bytesOf(pid)), STATUS_SUCCESS);
    EXPECT_EQ(readWord(15) >> 16, 3u);
    std::vector<std::uint32_t> entries;
    for (int i = 0; i < 3; ++i)
        entries.push_back(readWord(24));
    EXPECT_EQ(entries, (std::vector<std::uint32_t>{0x100u | 0x2000u, 0x101u | 0x2000u, 0x1FFFu | 0x2000u}));

    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(writeRegisters(96, bytesOf(static_cast<std::uint32_t>(i))), STATUS_SUCCESS);
    EXPECT_EQ(readWord(15) >> 16, 64u);

    writeWord(0, 1u << 15);
    EXPECT_EQ(readWord(15) >> 16, 0u);
    EXPECT_EQ(readWord(0) & (1u << 15), 0u); // strobe reads back as 0
    EXPECT_EQ(readWord(24), 0u);
}

TEST_F(Board, InputBitrateWordsAndErrorCountersFollowTheInput)
{
    const std::uint32_t count = readWord(8);
    const std::uint32_t interval = readWord(9);
    ASSERT_GT(interval, 0u);
    const double rate = count * 8.0 * 27e6 / interval;
    EXPECT_NEAR(rate, 31664240.0, 100.0);

    const std::uint32_t dataBase = readWord(10);
    const std::uint32_t syncBase = readWord(11);
    m_device->injectInputErrors(5, 2);
    EXPECT_EQ(readWord(10) - dataBase, 5u);
    EXPECT_EQ(readWord(11) - syncBase, 2u);
}

// The driver splits correctly; a splitter that does not is caught on the device side.
struct BrokenSequence {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pieces; // wValue, length
    std::size_t expectedViolations;
};

std::string sequenceName(const ::testing::TestParamInfo<BrokenSequence>& param)
{
    std::string name = param.param.name;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

class PieceRule : public ::testing::TestWithParam<BrokenSequence> {};

TEST_P(PieceRule, CheckerCatchesBrokenSplitter)
{
    EmulatedDevice device{EmulatorConfig{}};
    std::vector<std::uint8_t> buffer(256, 0);
    ASSERT_EQ(device.controlTransfer(kVendorRequestIn, kVendorSetFpgaAddress, 0, 0, buffer.data(), 1, 100ms).result,
              UsbResult::Success);
    for (const auto& [value, length] : GetParam().pieces)
        device.controlTransfer(kVendorRequestOut, kVendorWriteFpgaRegs, value, 0, buffer.data(), length, 100ms);
    EXPECT_EQ(device.protocolViolations().size(), GetParam().expectedViolations) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PieceRule,
    ::testing::Values(BrokenSequence{"correct split", {{0, 64}, {1, 64}, {1, 10}}, 0},
                      BrokenSequence{"one oversized piece", {{0, 100}}, 1},
                      BrokenSequence{"continuation after a short piece", {{0, 32}, {1, 32}}, 1},
                      BrokenSequence{"continuation numbered by piece", {{0, 64}, {2, 36}}, 1},
                      BrokenSequence{"continuation with nothing before it", {{1, 10}}, 1}),
    sequenceName);

} // namespace
} // namespace qvusb::emu
