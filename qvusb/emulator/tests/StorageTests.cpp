/*
 * Tests the emulated board's EEPROM behind a scratch file, together with FPGA configuration
 * through the FpgaDownload fixture. EepromStorage starts the board on a fresh file with a known
 * serial, and its writeAt and readAt each first set the EEPROM address and then issue the
 * transfer. The tests check persistence across a restart on the same file, reads clipped at the
 * end of the part, injected read failures, and the loop test leaving the contents untouched. The
 * FPGA tests check acceptance, refusal and flash boot by the driver's configured state and the
 * device's personality.
 */
#include "BoardFixture.h"

#include <gtest/gtest.h>


namespace qvusb::emu {
namespace {

using namespace test;

// Takes a 32-bit value, so a 16-bit EEPROM address is widened before it is encoded.
std::vector<std::uint8_t> le32Bytes(std::uint32_t value)
{
    return bytesOf(value);
}

class EepromStorage : public Board {
protected:
    void SetUp() override
    {
        m_path = scratchFile("eeprom.bin");
        EmulatorConfig config;
        config.eepromPath = m_path;
        config.serialNumber = 0x1122334455667788ull;
        start(config);
    }
    void TearDown() override
    {
        Board::TearDown();
        // Runs after Board::TearDown, so the board is shut down before its file is removed.
        std::filesystem::remove(m_path);
    }
    NtStatus writeAt(std::uint16_t address, const std::vector<std::uint8_t>& data)
    {
        const NtStatus status = control(IOCTL_QV_SET_EEPROM_ADDRESS, le32Bytes(address));
        // A failed address step returns its own status and the write is never sent.
        return ntSuccess(status) ? control(IOCTL_QV_WRITE_EEPROM, data) : status;
    }
    NtStatus readAt(std::uint16_t address, std::vector<std::uint8_t>& out)
    {
        const NtStatus status = control(IOCTL_QV_SET_EEPROM_ADDRESS, le32Bytes(address));
        // The size of out sets the length asked for, and the reply may shorten it.
        return ntSuccess(status) ? control(IOCTL_QV_READ_EEPROM, {}, &out) : status;
    }

    std::filesystem::path m_path;
};

TEST_F(EepromStorage, WritesSurviveAPowerCycleOnTheSameFile)
{
    std::vector<std::uint8_t> data(150);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    // The 150 bytes at 300 cover addresses 300 to 449, all within the 512-byte part.
    ASSERT_EQ(writeAt(300, data), STATUS_SUCCESS);
    std::vector<std::uint8_t> back(data.size());
    ASSERT_EQ(readAt(300, back), STATUS_SUCCESS);
    EXPECT_EQ(back, data);

    EmulatorConfig again;
    again.eepromPath = m_path;
    // A second start on the same file, which must keep what the first start wrote.
    again.serialNumber = 42; // a factory default must not overwrite the stored serial
    start(again);
    back.assign(data.size(), 0);
    ASSERT_EQ(readAt(300, back), STATUS_SUCCESS);
    EXPECT_EQ(back, data);
    EXPECT_EQ(m_device->serialNumber(), 0x1122334455667788ull);
    std::vector<std::uint8_t> serial(8);
    ASSERT_EQ(readAt(16, serial), STATUS_SUCCESS);
    // The serial stored at address 16 is read back least significant byte first.
    EXPECT_EQ(serial, (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST_F(EepromStorage, ReadsStopAtTheEndAndInjectedFailuresFail)
{
    std::vector<std::uint8_t> tail(100);
    ASSERT_EQ(readAt(500, tail), STATUS_SUCCESS);
    // 512 - 500 leaves 12 bytes, so out shrinks from 100 to 12 and the call still succeeds.
    EXPECT_EQ(tail.size(), 12u); // 512-byte part: the reply ends at the last byte

    m_device->faults().failEepromReads(true);
    std::vector<std::uint8_t> out(8);
    EXPECT_EQ(readAt(16, out), STATUS_UNSUCCESSFUL);
}

TEST_F(EepromStorage, LoopTestLeavesTheContentAlone)
{
    const std::vector<std::uint8_t> before{1, 2, 3, 4};
    ASSERT_EQ(writeAt(0, before), STATUS_SUCCESS);
    std::vector<std::uint8_t> pattern(70, 0xA5);
    std::vector<std::uint8_t> echo(pattern.size());
    // 70 bytes of 0xA5 must come back unchanged while the bytes written at address 0 stay as they
    // were.
    ASSERT_EQ(control(IOCTL_QV_LOOP_TEST, pattern, &echo), STATUS_SUCCESS);
    EXPECT_EQ(echo, pattern);
    std::vector<std::uint8_t> after(4);
    ASSERT_EQ(readAt(0, after), STATUS_SUCCESS);
    EXPECT_EQ(after, before);
}

TEST_F(EepromStorage, EmptyLoopTestIsAnswered)
{
    // A zero-length request reaches the device without a buffer.
    std::vector<std::uint8_t> echo;
    EXPECT_EQ(control(IOCTL_QV_LOOP_TEST, {}, &echo), STATUS_SUCCESS);
    EXPECT_TRUE(echo.empty());
}

TEST_F(FpgaDownload, AcceptedImageConfiguresAndNamesThePersonality)
{
    // A register value set before download, checked again after a second image replaces the first.
    writeWord(3, 12345);
    EXPECT_NE(download(image(200'000, 1)), 0);
    EXPECT_TRUE(configuredPerDriver());
    const std::uint64_t first = m_device->personality();
    EXPECT_NE(download(image(200'000, 2)), 0);
    EXPECT_NE(m_device->personality(), first);
    EXPECT_EQ(readWord(3), 12345u); // registers 0..6 survive a reconfiguration
}

TEST_F(FpgaDownload, RefusedNTimesThenAccepted)
{
    // The first two attempts are refused, so the third download of the same image must succeed.
    m_device->faults().refuseFpgaConfig(2);
    const auto bytes = image(70'000, 3);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(download(bytes), 0) << attempt;
        EXPECT_FALSE(configuredPerDriver());
    }
    EXPECT_NE(download(bytes), 0);
    EXPECT_TRUE(configuredPerDriver());
}

TEST_F(FpgaDownload, EmptyImageIsRefusedAndUnconfiguresTheFpga)
{
    EXPECT_NE(download(image(1000, 4)), 0);
    // An empty image fails and also drops the configuration the first download made.
    EXPECT_EQ(download({}), 0);
    EXPECT_FALSE(configuredPerDriver());
}

TEST_F(FpgaDownload, BootFromFlashImageConfigures)
{
    // A control byte of 1 configures from the flash image, with no download at all.
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {1}), STATUS_SUCCESS);
    EXPECT_TRUE(configuredPerDriver());
    EXPECT_EQ(m_device->personality(), EmulatedDevice::kFlashImagePersonality);
}

} // namespace
} // namespace qvusb::emu
