// qvusbd's libusb back end against boards described to umockdev: the daemon's own code
// (UsbBoards: hot-plug monitor, libusb back end, driver, sockets) sees a board arrive through
// udev, opens it through usbfs and serves it; the usbfs node answers from the device emulator.
// Runs only inside umockdev's preload; elsewhere every test is skipped with the reason.
#include "DeviceFileTable.h"
#include "FpgaConfiguration.h"
#include "HexText.h"
#include "ServerFixture.h"
#include "UsbfsFixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <umockdev.h>

namespace qvusb::test {
namespace {

using Usbfs = UsbfsFixture;

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
    // The board's input carries a file of packets that each differ from the others, so that a
    // byte lost, doubled or moved on the way shows.
    constexpr std::size_t kInputPackets = 97;
    std::vector<std::uint8_t> input(kInputPackets * 188);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(i * 7 + i / 188);
    for (std::size_t at = 0; at < input.size(); at += 188) {
        input[at] = 0x47;
        input[at + 1] = 0x02; // PIDs 0x200.. in packet order
        input[at + 2] = static_cast<std::uint8_t>(at / 188);
    }
    const std::string source = m_root + "/input.ts";
    writeBytes(source, input);
    const std::string output = m_root + "/output.ts";
    plug(44, kReleaseFirmware, output, source);
    watch();
    ASSERT_TRUE(waitForSocket(true)) << socket();
    SocketChannel channel;
    ASSERT_EQ(channel.connect(socket(), kTimeout), ChannelResult::Ok);

    // Play: 512 transport packets, each with its own payload, out of the board's output running
    // at 40 Mbit/s (word 1 bit 31, word 3).
    constexpr std::size_t kPacket = 188;
    std::vector<std::uint8_t> play(512 * kPacket);
    for (std::size_t i = 0; i < play.size(); ++i)
        play[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    for (std::size_t at = 0; at < play.size(); at += kPacket) {
        play[at] = 0x47;
        play[at + 1] = 0x01; // PID 0x100: never the null packets the output fills gaps with
        play[at + 2] = 0x00;
    }
    ASSERT_EQ(control(channel, IOCTL_QV_SET_FPGA_ADDRESS, {4}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_WRITE_FPGA_REGS, {0, 0, 0, 0x80, 0, 0, 0, 0, 0x00, 0x5A, 0x62, 0x02}, 0),
              STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_START_PLAY, {}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_WRITE_PLAY_DATA, play, 0), STATUS_SUCCESS);
    for (int attempt = 0; attempt < 500 && m_device->playBytesDrained() < play.size(); ++attempt)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_device->playBytesReceived(), play.size());
    ASSERT_EQ(m_device->playBytesDrained(), play.size());
    EXPECT_GT(m_board->bulkSubmitted(kPlayPipeIndex), 0u);
    ASSERT_EQ(control(channel, IOCTL_QV_STOP_PLAY, {}, 0), STATUS_SUCCESS);
    EXPECT_EQ(m_device->playOutputError(), 0);
    // What left the board, without the null packets of the waits: the played bytes, each one.
    std::ifstream file(output, std::ios::binary);
    const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(written.size() % kPacket, 0u);
    std::vector<std::uint8_t> played;
    for (std::size_t at = 0; at < written.size(); at += kPacket) {
        const unsigned pid = (written[at + 1] & 0x1Fu) << 8 | written[at + 2];
        if (pid != 0x1FFF)
            played.insert(played.end(), written.begin() + static_cast<std::ptrdiff_t>(at),
                          written.begin() + static_cast<std::ptrdiff_t>(at + kPacket));
    }
    ASSERT_EQ(played.size(), play.size());
    const auto difference = std::mismatch(play.begin(), play.end(), played.begin());
    EXPECT_EQ(difference.first, play.end()) << "first difference at byte " << (difference.first - play.begin());

    // Record: with the capture running (word 0 bit 31) what the board's input sent arrives
    // through usbfs and the ring, byte for byte: the file from its first packet, looped, for
    // more than three passes and across more than one bulk transfer.
    ASSERT_EQ(control(channel, IOCTL_QV_SET_FPGA_ADDRESS, {0}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_WRITE_FPGA_REGS, {0, 0, 0, 0x80}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(channel, IOCTL_QV_START_RECORD, {}, 0), STATUS_SUCCESS);
    const std::size_t wanted = std::max<std::size_t>(3 * input.size() + 1000, 65536 + 188);
    std::vector<std::uint8_t> recorded;
    for (int attempt = 0; attempt < 500 && recorded.size() < wanted; ++attempt) {
        std::vector<std::uint8_t> out;
        ASSERT_EQ(control(channel, IOCTL_QV_READ_RECORD_DATA, {}, 65536, &out), STATUS_SUCCESS);
        recorded.insert(recorded.end(), out.begin(), out.end());
        if (recorded.size() < wanted)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(control(channel, IOCTL_QV_STOP_RECORD, {}, 0), STATUS_SUCCESS);
    ASSERT_GE(recorded.size(), wanted);
    EXPECT_GT(m_board->bulkSubmitted(kRecordPipeIndex), 1u);
    EXPECT_LE(recorded.size(), m_device->recordBytesDelivered());
    EXPECT_EQ(m_device->recordBytesLost(), 0u);
    for (std::size_t at = 0; at < recorded.size(); ++at) {
        ASSERT_EQ(recorded[at], input[at % input.size()])
            << "byte " << at << " (pass " << at / input.size() << ", packet " << at % input.size() / 188
            << ", offset " << at % 188 << ")";
    }
}

TEST_F(Usbfs, LoaderBoardGetsItsFirmwareComesBackRunningAndGetsItsImage)
{
    std::filesystem::create_directories(m_root + "/data");
    std::vector<std::uint8_t> firmware(300);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 11));
    std::ofstream(m_root + "/data/fx2.qvxhex", std::ios::binary) << hexText(0, firmware);
    std::vector<std::uint8_t> image(70000);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    writeBytes(m_root + "/data/dvbt.qvxpof", image);

    std::string error;
    auto files = DeviceFileTable::parse(
        "[DefaultHexFiles]\nVID_1D50&PID_8044=fx2.qvxhex\n[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n", error);
    ASSERT_TRUE(files) << error;
    DriverConfig config;
    config.dataDirectory = m_root + "/data";
    config.startFiles = std::make_shared<const DeviceFileTable>(*files);

    plug(44, kReleaseLoader);
    replugWhenReenumerated(9);
    watch(config);

    // Through usbfs: the CPU held first, the records in file order, the CPU released last; then
    // the board is back at a new address running the firmware, with its default image.
    ASSERT_EQ(waitForRelease(kReleaseFirmware), kReleaseFirmware) << replugError();
    EXPECT_EQ(replugError(), "");
    const std::vector<emu::LoaderWrite> writes = m_device->loaderWrites();
    ASSERT_EQ(writes.size(), 2u + (firmware.size() + 15) / 16);
    EXPECT_EQ(writes.front().address, 0xE600);
    EXPECT_EQ(writes.front().data, std::vector<std::uint8_t>{1});
    EXPECT_EQ(writes.back().address, 0xE600);
    EXPECT_EQ(writes.back().data, std::vector<std::uint8_t>{0});
    for (std::size_t i = 1; i + 1 < writes.size(); ++i)
        EXPECT_EQ(writes[i].address, (i - 1) * 16);
    const std::vector<std::uint8_t> ram = m_device->loaderRam();
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), ram.begin()));
    EXPECT_TRUE(m_device->fpgaConfigured());
    EXPECT_EQ(m_device->personality(), emu::FpgaConfiguration::personalityOf(image));
    EXPECT_GT(m_board->bulkSubmitted(emu::EmulatedDevice::kFpgaPipe), 0u);
    EXPECT_TRUE(m_device->protocolViolations().empty());
}

TEST_F(Usbfs, LoaderBoardWhoseFirmwareLiesOutsideTheDataDirectoryIsNotLoaded)
{
    std::filesystem::create_directories(m_root + "/data");
    std::ofstream(m_root + "/outside.qvxhex", std::ios::binary) << hexText(0, std::vector<std::uint8_t>(64, 0x11));
    std::string error;
    auto files = DeviceFileTable::parse("[DefaultHexFiles]\nVID_1D50&PID_8044=../outside.qvxhex\n", error);
    ASSERT_TRUE(files) << error;
    DriverConfig config;
    config.dataDirectory = m_root + "/data";
    config.startFiles = std::make_shared<const DeviceFileTable>(*files);
    std::atomic<bool> refused{false};
    config.report = [&refused](const std::string& line) {
        if (line.find("outside the data directory") != std::string::npos)
            refused = true;
    };

    plug(44, kReleaseLoader);
    replugWhenReenumerated(9);
    watch(config);
    for (int attempt = 0; attempt < 500 && !refused; ++attempt)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(m_device->loaderWrites().empty());
    EXPECT_EQ(m_device->deviceRelease(), kReleaseLoader);
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

} // namespace
} // namespace qvusb::test
