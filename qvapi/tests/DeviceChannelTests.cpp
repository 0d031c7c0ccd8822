// The device channel over the driver's socket: opening, the control codes and their buffers,
// serialisation of transfers, and what a missing or departed device looks like.

#include "EmulatedDriver.h"
#include "qvapi/Device.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <qvusb/QvUsbProtocol.h>
#include <qvusb/QvUsbSocketProtocol.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvapi::test::EmulatedDriver;
// Whole bulk packets of 512 bytes, so the driver sends all of a block at once.
constexpr std::size_t kPlayBlockBytes = 188 * 512;

// A channel whose transfer lock a test can hold from another thread.
class InspectableDevice : public CDevice {
public:
    using CDevice::channelMutex;
};

// Each test gets its own emulated driver with a single device, so devicePath(0) and device(0)
// below always refer to that device.
class DeviceChannelTest : public ::testing::Test {
protected:
    // The store name includes the process id, so test processes running at the same time do not
    // share a store.
    void SetUp() override
    {
        ::setenv("QVAPI_STORE_NAME", ("QVAPITEST_CHANNEL_" + std::to_string(::getpid())).c_str(), 1);
        // The driver is built with one entry in its list and two millisecond values in its config.
        m_driver = std::make_unique<EmulatedDriver>(
            std::vector<std::uint16_t>{44},
            qvusb::DriverConfig{std::chrono::milliseconds(2000), std::chrono::milliseconds(100)});
        std::string error;
        // A fatal failure in SetUp skips the test body, so no test runs without a driver.
        ASSERT_TRUE(m_driver->start(error)) << error;
    }

    void TearDown() override
    {
        // TearDown calls stop even when a test has already stopped the driver, as
        // ChannelFailsOnceTheDriverHasGone does, and only then removes the driver's files.
        m_driver->stop();
        m_driver->removeFiles();
    }

    // Sends a code with optional input and a null output buffer of length zero, for requests whose
    // only result is success or failure.
    static BOOL control(CDevice& device, std::uint32_t code, const void* input = nullptr, std::uint32_t inputSize = 0)
    {
        std::uint32_t none = 0;
        return device.IoControl(code, input, inputSize, nullptr, &none);
    }

    std::unique_ptr<EmulatedDriver> m_driver;
};

// Open returns TRUE for a path with no device behind it and leaves the channel unopened with an
// error message. The next transfer must then fail without queuing on the channel lock.
TEST_F(DeviceChannelTest, OpenOfAMissingDeviceSucceedsAndTheFirstTransferFailsAtOnce)
{
    InspectableDevice device;
    // Appending "-GONE" to the real device path gives a path that no device answers.
    const std::string path = m_driver->devicePath(0) + "-GONE";
    EXPECT_TRUE(device.Open(path.c_str()));
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.openError().empty());

    // Another thread holds the channel: a transfer that waited for it would take the full
    // channel wait, while an unopened channel has nothing to wait for.
    std::promise<void> held;
    std::promise<void> release;
    // The holder thread takes the channel mutex and keeps it until release is set. The held
    // promise tells the main thread that the lock is taken.
    std::thread holder([&] {
        std::lock_guard lock(device.channelMutex());
        held.set_value();
        release.get_future().wait();
    });
    // Waiting here makes sure the lock is held before the timing starts.
    held.get_future().wait();
    std::uint8_t version[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::uint32_t length = sizeof(version);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.IoControl(qvusb::IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, version, &length));
    const auto waited = std::chrono::steady_clock::now() - before;
    release.set_value();
    holder.join();
    // A transfer that queued for the lock would take about the full channel wait, so finishing in
    // under half of it shows the call failed without waiting.
    EXPECT_LT(waited, std::chrono::milliseconds(CDevice::kChannelWaitMs / 2));
    // On failure neither the length nor the output bytes change, so the 0xEE fill is still there.
    EXPECT_EQ(length, sizeof(version));
    EXPECT_EQ(version[0], 0xEE);
}

TEST_F(DeviceChannelTest, ControlCodeReturnsTheDriversBytesAndTheirCount)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    ASSERT_TRUE(device.isOpen()) << device.openError();
    EXPECT_TRUE(device.openError().empty());

    // The buffer is 16 bytes, larger than the reply, so the length check shows that IoControl
    // writes back the number of bytes received rather than the capacity.
    std::uint8_t version[16] = {};
    std::uint32_t length = sizeof(version);
    ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, version, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(version[0], 4);
    EXPECT_EQ(version[1], 5);
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(version[3], 0);

    std::uint8_t release[2] = {};
    length = sizeof(release);
    ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_GET_DEVICE_RELEASE, nullptr, 0, release, &length));
    EXPECT_EQ(length, 2u);
    // The release is two bytes with the low byte first: {2, 0} gives 2.
    EXPECT_EQ(release[0] | (release[1] << 8), 2);
}

// Each of these three requests fails. None of them changes the caller's length, and none closes
// the channel.
TEST_F(DeviceChannelTest, FailedRequestsLeaveTheLengthAlone)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));

    struct Case {
        const char* what;
        std::uint32_t code;
        std::uint32_t capacity;
    };
    // The first code is one the driver does not recognise.
    const Case cases[] = {
        {"unknown code", 0x00222FFCu, 8},
        // The FIFO status needs its full 24 bytes.
        {"too small a buffer", qvusb::IOCTL_QV_GET_FIFO_STATUS, 8},
        // Play data without a running play pipeline.
        {"play data while stopped", qvusb::IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT, 8},
    };
    for (const Case& c : cases) {
        // The length starts at the capacity, so any change written on failure would show in the
        // check below.
        std::vector<std::uint8_t> buffer(c.capacity, 0x5A);
        std::uint32_t length = c.capacity;
        EXPECT_FALSE(device.IoControl(c.code, nullptr, 0, buffer.data(), &length)) << c.what;
        EXPECT_EQ(length, c.capacity) << c.what;
        // A refused request fails only that request, and the connection stays open.
        EXPECT_TRUE(device.isOpen()) << c.what;
    }
}

// The refusal is switched on and off on the emulated device. The same request fails only while the
// fault is set and succeeds again once it is cleared.
TEST_F(DeviceChannelTest, AddressRequestFailsWhenTheDeviceAnswersZero)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    const std::uint8_t address = 8;
    EXPECT_TRUE(control(device, qvusb::IOCTL_QV_SET_FPGA_ADDRESS, &address, 1));
    m_driver->device(0).faults().refuseFpgaAddress(true);
    EXPECT_FALSE(control(device, qvusb::IOCTL_QV_SET_FPGA_ADDRESS, &address, 1));
    m_driver->device(0).faults().refuseFpgaAddress(false);
    EXPECT_TRUE(control(device, qvusb::IOCTL_QV_SET_FPGA_ADDRESS, &address, 1));
}

// Play data is passed through the output-buffer argument once play has been started. The driver
// must receive every byte and must not change the source.
TEST_F(DeviceChannelTest, DirectPlayDataTravelsAsTheSecondBuffer)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    ASSERT_TRUE(control(device, qvusb::IOCTL_QV_START_PLAY));

    // Whole bulk packets, so the pump sends all of it at once.
    std::vector<std::uint8_t> data(kPlayBlockBytes);
    // Each byte is i*7 truncated to 8 bits (i = 37 gives 259, stored as 3), so the pattern varies
    // and any write-back would break the comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::uint8_t> original = data;
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT, nullptr, 0, data.data(), &length));
    // Waits for the emulated device to finish the block before the received byte count is read.
    m_driver->device(0).waitIdle();
    // The whole block, 188 * 512 = 96256 bytes, must arrive.
    EXPECT_EQ(m_driver->device(0).playBytesReceived(), data.size());
    // The driver only reads a data source; nothing is written back into it.
    EXPECT_EQ(data, original);
}

// While recording, a direct read from a ring with no data succeeds, reports 0 bytes and writes
// nothing into the buffer.
TEST_F(DeviceChannelTest, DirectRecordReadOfAnEmptyRingReturnsNothing)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    ASSERT_TRUE(control(device, qvusb::IOCTL_QV_START_RECORD));
    std::vector<std::uint8_t> buffer(4096, 0xA5);
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT, nullptr, 0, buffer.data(), &length));
    EXPECT_EQ(length, 0u);
    // Every byte keeps the 0xA5 fill, which shows nothing was copied.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xA5; }));
}

// Plain Write and Read succeed but report that no bytes moved, even though a 64-byte length was
// offered.
TEST_F(DeviceChannelTest, PlainReadAndWriteCompleteWithNoBytes)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    std::uint8_t buffer[64] = {};
    std::uint32_t length = sizeof(buffer);
    EXPECT_TRUE(device.Write(buffer, &length));
    EXPECT_EQ(length, 0u);
    length = sizeof(buffer);
    EXPECT_TRUE(device.Read(buffer, &length));
    EXPECT_EQ(length, 0u);
}

TEST_F(DeviceChannelTest, TransferGivesUpWhenAnotherThreadHoldsTheChannel)
{
    InspectableDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    // The channel wait is shortened to 50 ms so the blocked transfers below give up quickly.
    device.setChannelWait(std::chrono::milliseconds(50));

    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard lock(device.channelMutex());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    std::uint8_t version[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::uint32_t length = sizeof(version);
    EXPECT_FALSE(device.IoControl(qvusb::IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, version, &length));
    EXPECT_EQ(length, sizeof(version));
    EXPECT_EQ(version[0], 0xEE);
    length = sizeof(version);
    // Read waits for the same channel lock as IoControl and fails the same way, leaving the length
    // unchanged.
    EXPECT_FALSE(device.Read(version, &length));
    EXPECT_EQ(length, sizeof(version));

    release.set_value();
    holder.join();
    // Nothing was sent while the channel was held, so the connection is still in step.
    EXPECT_TRUE(device.IoControl(qvusb::IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, version, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(version[0], 4);
}

// The device answers a request only after that request has timed out. The late reply must not be
// taken as the answer to the next request.
TEST_F(DeviceChannelTest, LateReplyFailsOnlyItsOwnRequest)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    ASSERT_TRUE(device.isOpen()) << device.openError();

    // The device does not answer the speed request until the test lets it.
    m_driver->device(0).faults().holdControlRequests(qvusb::kVendorGetUsbSpeed);
    // The timeout is shortened to 200 ms so the held request fails quickly.
    device.setTransferTimeout(std::chrono::milliseconds(200));
    std::uint8_t speed = 0xEE;
    std::uint32_t length = 1;
    EXPECT_FALSE(device.IoControl(qvusb::IOCTL_QV_GET_USB_SPEED, nullptr, 0, &speed, &length));
    EXPECT_EQ(speed, 0xEE);
    EXPECT_EQ(length, 1u);
    // The late reply (one byte, 1) is on its way now, before the next request is sent.
    m_driver->device(0).faults().releaseControlRequests();
    // The default timeout is restored for the requests that follow.
    device.setTransferTimeout(std::chrono::milliseconds(CDevice::kTransferTimeoutMs));

    EXPECT_TRUE(device.isOpen());
    std::uint8_t version[16] = {};
    length = sizeof(version);
    // If the stale reply were read as this answer, the length would be 1 and the first byte 1, not
    // a 4-byte version starting 4, 5.
    ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, version, &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(version[0], 4);
    EXPECT_EQ(version[1], 5);
    length = 1;
    // Only a fresh speed request gets the one-byte answer 1.
    ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_GET_USB_SPEED, nullptr, 0, &speed, &length));
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(speed, 1);
}

// Close can be called on a channel that was never opened and can be called twice. Requests fail on
// a closed channel, and Open works again afterwards.
TEST_F(DeviceChannelTest, CloseIsIdempotentAndTheChannelCanBeOpenedAgain)
{
    CDevice device;
    device.Close();
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    device.Close();
    device.Close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(control(device, qvusb::IOCTL_QV_RESET_PLAY_FIFO));

    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    EXPECT_TRUE(control(device, qvusb::IOCTL_QV_RESET_PLAY_FIFO));
    // Opening an open channel replaces its connection.
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    EXPECT_TRUE(control(device, qvusb::IOCTL_QV_RESET_PLAY_FIFO));
}

// Once the driver stops, the first request fails and marks the channel closed. Later requests fail
// at once, and Close is still allowed.
TEST_F(DeviceChannelTest, ChannelFailsOnceTheDriverHasGone)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    ASSERT_TRUE(control(device, qvusb::IOCTL_QV_RESET_PLAY_FIFO));
    m_driver->stop();
    EXPECT_FALSE(control(device, qvusb::IOCTL_QV_RESET_PLAY_FIFO));
    // The failed transfer is what closed the channel; the test did not call Close.
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(control(device, qvusb::IOCTL_QV_RESET_PLAY_FIFO));
    device.Close();
}

// After an unplug, both setting and getting device state fail with the channel still in place. The
// caller's length is untouched.
TEST_F(DeviceChannelTest, UnpluggedDeviceFailsEveryDeviceRequest)
{
    CDevice device;
    ASSERT_TRUE(device.Open(m_driver->devicePath(0).c_str()));
    m_driver->device(0).unplug();
    const std::uint8_t address = 0;
    EXPECT_FALSE(control(device, qvusb::IOCTL_QV_SET_FPGA_ADDRESS, &address, 1));
    std::uint8_t state = 0;
    std::uint32_t length = 1;
    EXPECT_FALSE(device.IoControl(qvusb::IOCTL_QV_GET_FPGA_STATE, nullptr, 0, &state, &length));
    EXPECT_EQ(length, 1u);
}

// socketPathForDevicePath maps a device path to a socket file in the driver's runtime directory.
// The file name is the device path without its prefix.
TEST_F(DeviceChannelTest, SocketPathFollowsTheDevicePath)
{
    const std::string directory = m_driver->runtimeDirectory();
    const std::string path = m_driver->devicePath(0);
    const std::string name = path.substr(4);
    EXPECT_EQ(qvapi::socketPathForDevicePath(path), directory + "/" + name);
    EXPECT_TRUE(std::filesystem::exists(qvapi::socketPathForDevicePath(path)));

    // Paths are handled upper-cased by the library but the socket keeps the driver's spelling.
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The lower-cased path resolves to the same socket name as the original spelling.
    EXPECT_EQ(qvapi::socketPathForDevicePath(lower), directory + "/" + name);

    struct Case {
        const char* path;
        bool usable;
    };
    // Only a \\?\-prefixed path with a name after the prefix and no ".." is accepted. Everything
    // else maps to an empty string.
    const Case cases[] = {
        {"", false},
        {"\\\\?\\", false},
        {"\\\\?\\USB#../../etc/passwd", false},
        {"\\\\?\\..", false},
        {"QV Demo Device", false},
        {"USB#VID_1D50&PID_8044#7-7#{X}", false},
        {"\\\\?\\USB#VID_1D50&PID_8044#7-7#{X}", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!qvapi::socketPathForDevicePath(c.path).empty(), c.usable) << c.path;

    CDevice device;
    // Open accepts the lower-cased path and reaches the driver's socket.
    EXPECT_TRUE(device.Open(lower.c_str()));
    EXPECT_TRUE(device.isOpen()) << device.openError();
}

} // namespace
