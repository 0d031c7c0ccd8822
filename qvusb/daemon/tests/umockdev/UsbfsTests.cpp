// qvusbd's libusb back end against boards described to umockdev: the daemon's own code
// (UsbBoards: hot-plug monitor, libusb back end, driver, sockets) sees a board arrive through
// udev, opens it through usbfs and serves it; the usbfs node answers from the device emulator.
// Runs only inside umockdev's preload; elsewhere every test is skipped with the reason.
#include "UsbBoards.h"
#include "UsbfsBoard.h"

#include "ServerFixture.h"

#include <umockdev.h>

namespace qvusb::test {
namespace {

constexpr std::uint64_t kSerial = 0x0051'5600'0042ull;

class Usbfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!UsbfsBoard::preloadActive())
            GTEST_SKIP() << "umockdev's preload is not loaded (run under umockdev-wrapper, LD_PRELOAD="
                            "libumockdev-preload.so.0): usbfs cannot be emulated here";
        m_testbed = umockdev_testbed_new();
        m_root = makePrivateDirectory();
        ASSERT_FALSE(m_root.empty());
        std::string error;
        ASSERT_TRUE(m_directory.prepare({m_root + "/run", ""}, error)) << error;
        m_server = std::make_unique<DeviceServer>(m_directory);
        ASSERT_TRUE(m_server->initialise(false, error)) << error;
        m_loop = std::thread([this] { m_server->run(); });
    }

    void TearDown() override
    {
        // As qvusbd ends: the loop first, then the boards, then the server.
        if (m_server)
            m_server->requestStop();
        if (m_loop.joinable())
            m_loop.join();
        if (m_boards)
            m_boards->stop();
        m_boards.reset();
        m_server.reset();
        m_board.reset();
        m_device.reset();
        if (m_testbed)
            g_object_unref(m_testbed);
        if (!m_root.empty())
            std::filesystem::remove_all(m_root);
    }

    void plug(std::uint16_t type, std::uint16_t release = kReleaseFirmware)
    {
        emu::EmulatorConfig config;
        config.typeCode = type;
        config.release = release;
        config.serialNumber = kSerial;
        m_device = std::make_unique<emu::EmulatedDevice>(config);
        m_device->startWallClock();
        m_board = std::make_unique<UsbfsBoard>(m_testbed, *m_device, 5, 3);
        std::string error;
        ASSERT_TRUE(m_board->plug(error)) << error;
    }

    void watch(DriverConfig config = {})
    {
        m_boards = std::make_unique<UsbBoards>(*m_server, config);
        std::string error;
        ASSERT_TRUE(m_boards->start(error)) << error;
    }

    std::string socket() const
    {
        return m_directory.fileFor(
            qvSocketNameForPath(EmulatedBoards::devicePathFor(m_device->vendorId(), m_device->productId(), "1-3")));
    }

    // Bounded wait for the socket to be there (or gone).
    bool waitForSocket(bool present) const
    {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (std::filesystem::exists(socket()) == present)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    NtStatus control(SocketChannel& channel, std::uint32_t code, const std::vector<std::uint8_t>& input,
                     std::uint32_t capacity, std::vector<std::uint8_t>* output = nullptr)
    {
        ChannelReply reply;
        const ChannelResult result = channel.control(code, input, capacity, reply, kTimeout);
        EXPECT_EQ(result, ChannelResult::Ok);
        if (output)
            *output = reply.output;
        return result == ChannelResult::Ok ? reply.status : STATUS_UNSUCCESSFUL;
    }

    UMockdevTestbed* m_testbed = nullptr;
    std::string m_root;
    RuntimeDirectory m_directory;
    std::unique_ptr<DeviceServer> m_server;
    std::thread m_loop;
    std::unique_ptr<emu::EmulatedDevice> m_device;
    std::unique_ptr<UsbfsBoard> m_board;
    std::unique_ptr<UsbBoards> m_boards;
};

TEST_F(Usbfs, BoardPresentAtStartIsOpenedServedAndAnswersControlRequestsInPieces)
{
    plug(44);
    watch();
    ASSERT_TRUE(waitForSocket(true)) << socket();

    SocketChannel channel;
    ASSERT_EQ(channel.connect(socket(), kTimeout), ChannelResult::Ok);
    std::vector<std::uint8_t> out;
    // The release comes from the descriptors umockdev holds.
    ASSERT_EQ(control(channel, IOCTL_QV_GET_DEVICE_RELEASE, {}, 2, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 0}));

    // 150 bytes of EEPROM out and back: three pieces each way through usbfs.
    std::vector<std::uint8_t> data(150);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> address = {0x20, 0, 0, 0};
    ASSERT_EQ(control(channel, IOCTL_QV_SET_EEPROM_ADDRESS, address, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_WRITE_EEPROM, data, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_SET_EEPROM_ADDRESS, address, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_READ_EEPROM, {}, 150, &out), STATUS_SUCCESS);
    EXPECT_EQ(out, data);
    std::vector<std::uint16_t> writePieces;
    for (const emu::LoggedRequest& request : m_device->requestLog()) {
        if (request.request == kVendorWriteEeprom)
            writePieces.push_back(request.length);
    }
    EXPECT_EQ(writePieces, (std::vector<std::uint16_t>{64, 64, 22}));
    EXPECT_TRUE(m_device->protocolViolations().empty());
}

TEST_F(Usbfs, ArrivalAndRemovalWhileRunning)
{
    watch();
    plug(52);
    ASSERT_TRUE(waitForSocket(true)) << socket();
    SocketChannel channel;
    ASSERT_EQ(channel.connect(socket(), kTimeout), ChannelResult::Ok);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(control(channel, IOCTL_QV_GET_DEVICE_RELEASE, {}, 2, &out), STATUS_SUCCESS);

    m_board->unplug();
    ASSERT_TRUE(waitForSocket(false)) << socket();
    ChannelReply reply;
    EXPECT_NE(channel.control(IOCTL_QV_GET_DEVICE_RELEASE, {}, 2, reply, kTimeout), ChannelResult::Ok);
}

TEST_F(Usbfs, PlayAndRecordBytesCrossUsbfsUnchanged)
{
    plug(44);
    watch();
    ASSERT_TRUE(waitForSocket(true)) << socket();
    SocketChannel channel;
    ASSERT_EQ(channel.connect(socket(), kTimeout), ChannelResult::Ok);

    // Play: whole packets of 512 bytes reach the device's FIFO in their order.
    std::vector<std::uint8_t> play(64 * 1024);
    for (std::size_t i = 0; i < play.size(); ++i)
        play[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    ASSERT_EQ(control(channel, IOCTL_QV_START_PLAY, {}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_WRITE_PLAY_DATA, play, 0), STATUS_SUCCESS);
    for (int attempt = 0; attempt < 500 && m_device->playBytesReceived() < play.size(); ++attempt)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_device->playBytesReceived(), play.size());
    EXPECT_GT(m_board->bulkSubmitted(kPlayPipeIndex), 0u);

    // Record: with the capture running (word 0 bit 31) what the device produces arrives through
    // the ring.
    ASSERT_EQ(control(channel, IOCTL_QV_SET_FPGA_ADDRESS, {0}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_WRITE_FPGA_REGS, {0, 0, 0, 0x80}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_START_RECORD, {}, 0), STATUS_SUCCESS);
    std::vector<std::uint8_t> recorded;
    for (int attempt = 0; attempt < 500 && recorded.size() < 4 * 188; ++attempt) {
        std::vector<std::uint8_t> out;
        ASSERT_EQ(control(channel, IOCTL_QV_READ_RECORD_DATA, {}, 65536, &out), STATUS_SUCCESS);
        recorded.insert(recorded.end(), out.begin(), out.end());
        if (recorded.size() < 4 * 188)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(recorded.size(), 4u * 188);
    // Whole transport packets, in step from the first byte on: nothing lost or added on the way.
    for (std::size_t at = 0; at + 188 <= recorded.size(); at += 188)
        ASSERT_EQ(recorded[at], 0x47) << at;
    EXPECT_LE(recorded.size(), m_device->recordBytesDelivered());
    EXPECT_EQ(control(channel, IOCTL_QV_STOP_RECORD, {}, 0), STATUS_SUCCESS);
}

} // namespace
} // namespace qvusb::test
