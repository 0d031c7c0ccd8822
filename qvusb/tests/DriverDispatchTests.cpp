/*
 * Drives DriverDevice through deviceControl against FakeUsbBackend, which records each control
 * transfer and can script replies, results and held requests. The fixture starts the device and
 * clears the start-up traffic, so each test sees only what its own codes send. Table tests cover
 * how vendor codes become requests, which codes are answered without device traffic, how
 * undersized buffers and unknown codes are refused, and how timeouts surface. The gating tests
 * follow start, open, close, queryRemove, cancelRemove and stop on a fresh device, including a
 * stop that must wait for a request in flight.
 */
#include "DriverDevice.h"
#include "FakeUsbBackend.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace qvusb {
namespace {

using test::ControlReply;
using test::FakeUsbBackend;

// Reads four bytes, low byte first, so {0x00, 0x00, 0x01, 0x00} gives 65536. The last byte is
// widened before the shift by 24 so that high values do not overflow int.
std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class DriverDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_device.start(), STATUS_SUCCESS);
        // Start sends requests of its own; clearing them leaves only the test's traffic in the
        // log.
        m_usb.clearControlCalls();
    }

    NtStatus control(std::uint32_t code, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out)
    {
        // A sentinel, so a test can tell whether the device wrote the returned count.
        m_returned = 0xFFFFFFFF;
        return m_device.deviceControl(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                                      static_cast<std::uint32_t>(out.size()), m_returned);
    }

    FakeUsbBackend m_usb; // outlives the device: its thread delivers the last completions
    // 750 ms is the control timeout that the tests expect on every forwarded request.
    DriverDevice m_device{m_usb, DriverConfig{std::chrono::milliseconds(750), std::chrono::milliseconds(0)}};
    std::uint32_t m_returned = 0;
};

// expectedLength is the length of the control transfer: the input size for OUT requests and the
// output size for IN ones.
struct ForwardCase {
    std::uint32_t code;
    std::uint8_t request;
    bool in;
    std::size_t inputLength;
    std::size_t outputLength;
    std::size_t expectedLength;
};

TEST_F(DriverDispatch, ForwardsVendorCodesWithTheirRequestDirectionAndLength)
{
    const ForwardCase table[] = {
        {IOCTL_QV_RESET_DEVICE, 0x20, false, 0, 0, 0},      {IOCTL_QV_GET_FPGA_STATE, 0x22, true, 0, 1, 1},
        {IOCTL_QV_READ_REQUEST_24, 0x24, true, 0, 5, 5},    {IOCTL_QV_GET_FPGA_ACCESS_STATE, 0x23, true, 0, 1, 1},
        {IOCTL_QV_WRITE_FPGA_REGS, 0x26, false, 16, 0, 16}, {IOCTL_QV_READ_FPGA_REGS, 0x27, true, 0, 16, 16},
        {IOCTL_QV_WRITE_EEPROM, 0x2E, false, 3, 0, 3},      {IOCTL_QV_READ_EEPROM, 0x2F, true, 0, 6, 6},
        {IOCTL_QV_GET_USB_SPEED, 0x30, true, 0, 1, 1},      {IOCTL_QV_WRITE_REQUEST_34, 0x34, false, 2, 0, 2},
        {IOCTL_QV_WRITE_REQUEST_32, 0x32, false, 2, 0, 2},  {IOCTL_QV_READ_REQUEST_33, 0x33, true, 0, 2, 2},
        {IOCTL_QV_READ_REQUEST_35, 0x35, true, 0, 2, 2},    {IOCTL_QV_CHANNEL_WRITE, 0x39, false, 1, 0, 1},
        {IOCTL_QV_CHANNEL_READ, 0x3A, true, 0, 1, 1},       {IOCTL_QV_CHANNEL_OPEN, 0x3B, false, 0, 0, 0},
        {IOCTL_QV_CHANNEL_CLOSE, 0x3C, false, 0, 0, 0},     {IOCTL_QV_FPGA_CONTROL, 0x3D, false, 1, 0, 1},
        {IOCTL_QV_WRITE_REQUEST_36, 0x36, false, 4, 0, 4},
    };
    for (const ForwardCase& c : table) {
        SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << c.code);
        m_usb.clearControlCalls();
        std::vector<std::uint8_t> in(c.inputLength, 0x11);
        std::vector<std::uint8_t> out(c.outputLength, 0);
        ASSERT_EQ(control(c.code, in, out), STATUS_SUCCESS);
        const auto calls = m_usb.controlCalls();
        // Each code must become exactly one control transfer with wValue 0.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].request, c.request);
        EXPECT_EQ(calls[0].requestType, c.in ? kVendorRequestIn : kVendorRequestOut);
        EXPECT_EQ(calls[0].length, c.expectedLength);
        EXPECT_EQ(calls[0].value, 0);
        EXPECT_EQ(calls[0].timeout, std::chrono::milliseconds(750));
        // Only IN requests report bytes returned; OUT requests report none.
        EXPECT_EQ(m_returned, c.in ? c.expectedLength : 0u);
    }
}

TEST_F(DriverDispatch, BoardInfoCarriesTheRingSizeInBytesEightToEleven)
{
    std::vector<std::uint8_t> out(13, 0);
    // The driver puts kQvRingSize into bytes 8..11 and leaves the other bytes as the device sent
    // them.
    ASSERT_EQ(control(IOCTL_QV_GET_BOARD_INFO, {}, out), STATUS_SUCCESS);
    EXPECT_EQ(m_returned, 13u);
    EXPECT_EQ(le32(&out[8]), kQvRingSize);
    EXPECT_EQ(out[1], 0x5A) << "the device's own bytes stay";
    // The request asks the device for the full 13 bytes.
    EXPECT_EQ(m_usb.callsFor(kVendorGetBoardInfo).at(0).length, 13u);
}

TEST_F(DriverDispatch, StateAnsweredCodesNeedNoDeviceTraffic)
{
    std::vector<std::uint8_t> version(16, 0);
    // The first byte is preset to show that it gets overwritten; only four bytes are written, so
    // the fifth keeps its 0.
    version[0] = 255;
    ASSERT_EQ(control(IOCTL_QV_GET_DRIVER_VERSION, {}, version), STATUS_SUCCESS);
    EXPECT_EQ(m_returned, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(version.begin(), version.begin() + 5),
              (std::vector<std::uint8_t>{4, 5, 0, 0, 0}));

    std::vector<std::uint8_t> release(2, 0xFF);
    ASSERT_EQ(control(IOCTL_QV_GET_DEVICE_RELEASE, {}, release), STATUS_SUCCESS);
    // The release is written low byte first.
    EXPECT_EQ(release, (std::vector<std::uint8_t>{2, 0}));

    std::vector<std::uint8_t> location(4, 0xFF);
    ASSERT_EQ(control(IOCTL_QV_GET_LOCATION, {}, location), STATUS_SUCCESS);
    EXPECT_EQ(location, (std::vector<std::uint8_t>{0, 0, 0, 0}));

    std::vector<std::uint8_t> fifo(24, 0xFF);
    // The status is 24 bytes; the checks read kQvRingSize at offsets 0 and 8 and zero at 4 and 20.
    ASSERT_EQ(control(IOCTL_QV_GET_FIFO_STATUS, {}, fifo), STATUS_SUCCESS);
    EXPECT_EQ(m_returned, 24u);
    EXPECT_EQ(le32(&fifo[0]), kQvRingSize);
    EXPECT_EQ(le32(&fifo[4]), 0u);
    EXPECT_EQ(le32(&fifo[8]), kQvRingSize);
    EXPECT_EQ(le32(&fifo[16]), 65536u * 100u);
    EXPECT_EQ(le32(&fifo[20]), 0u);

    std::vector<std::uint8_t> none;
    EXPECT_EQ(control(IOCTL_QV_RESET_PLAY_FIFO, {}, none), STATUS_SUCCESS);
    // None of these codes caused a control transfer.
    EXPECT_TRUE(m_usb.controlCalls().empty());
}

TEST_F(DriverDispatch, TooSmallBuffersAreRefusedWithoutTouchingThem)
{
    struct Case {
        std::uint32_t code;
        std::size_t inputLength;
        std::size_t outputLength;
    };
    // Each length falls short of what the code needs, for example 11 output bytes for the 13-byte
    // board info or 23 for the 24-byte FIFO status.
    const Case table[] = {
        {IOCTL_QV_GET_BOARD_INFO, 0, 11},    {IOCTL_QV_GET_FIFO_STATUS, 0, 23}, {IOCTL_QV_GET_DRIVER_VERSION, 0, 3},
        {IOCTL_QV_GET_DEVICE_RELEASE, 0, 1}, {IOCTL_QV_GET_LOCATION, 0, 3},     {IOCTL_QV_SET_EEPROM_ADDRESS, 3, 0},
        {IOCTL_QV_SET_FPGA_ADDRESS, 0, 0},   {IOCTL_QV_GET_FPGA_STATE, 0, 0},   {IOCTL_QV_LOOP_TEST, 8, 7},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << c.code);
        std::vector<std::uint8_t> in(c.inputLength, 1);
        std::vector<std::uint8_t> out(c.outputLength, 0xAB);
        EXPECT_EQ(control(c.code, in, out), STATUS_INVALID_PARAMETER);
        // The output buffer must still hold only its 0xAB fill.
        EXPECT_EQ(out, std::vector<std::uint8_t>(c.outputLength, 0xAB));
    }
    // A refused code never reaches the device.
    EXPECT_TRUE(m_usb.controlCalls().empty());
}

TEST_F(DriverDispatch, FpgaAddressFailsWhenTheDeviceAnswersZero)
{
    const struct {
        std::vector<std::uint8_t> answer;
        NtStatus status;
    } table[] = {{{1}, STATUS_SUCCESS}, {{0}, STATUS_UNSUCCESSFUL}, {{}, STATUS_UNSUCCESSFUL}};
    for (const auto& c : table) {
        m_usb.clearControlCalls();
        m_usb.scriptReply(kVendorSetFpgaAddress, ControlReply{UsbResult::Success, c.answer});
        std::vector<std::uint8_t> none;
        // The input byte 0x2C goes out as wValue, with one IN byte for the device's answer.
        EXPECT_EQ(control(IOCTL_QV_SET_FPGA_ADDRESS, {0x2C}, none), c.status);
        const auto calls = m_usb.callsFor(kVendorSetFpgaAddress);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value, 0x2C);
        EXPECT_EQ(calls[0].length, 1u);
        EXPECT_EQ(calls[0].requestType, kVendorRequestIn);
    }
}

TEST_F(DriverDispatch, EepromAddressGoesOutAsValueWithoutData)
{
    std::vector<std::uint8_t> none;
    // The first two input bytes are read low byte first, giving wValue 0x1234, and the data stage
    // stays empty.
    ASSERT_EQ(control(IOCTL_QV_SET_EEPROM_ADDRESS, {0x34, 0x12, 0xFF, 0xFF}, none), STATUS_SUCCESS);
    const auto calls = m_usb.callsFor(kVendorSetEepromAddress);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, 0x1234);
    EXPECT_EQ(calls[0].length, 0u);
}

TEST_F(DriverDispatch, LoopTestRunsItsSequenceAndReturnsWhatCameBack)
{
    // Scripts the EEPROM read so the loop test has data to return.
    m_usb.scriptReply(kVendorReadEeprom, ControlReply{UsbResult::Success, std::vector<std::uint8_t>{9, 8, 7}});
    std::vector<std::uint8_t> out(3, 0);
    ASSERT_EQ(control(IOCTL_QV_LOOP_TEST, {1, 2, 3}, out), STATUS_SUCCESS);
    std::vector<std::uint8_t> requests;
    for (const auto& call : m_usb.controlCalls())
        requests.push_back(call.request);
    // The requests must come in exactly this order.
    EXPECT_EQ(requests, (std::vector<std::uint8_t>{0x37, 0x31, 0x2E, 0x31, 0x2F, 0x38}));
    // The input goes out as the data of the EEPROM write, and the scripted read comes back as the
    // output.
    EXPECT_EQ(m_usb.callsFor(kVendorWriteEeprom).at(0).data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(m_returned, 3u);
}

TEST_F(DriverDispatch, UnknownCodesAreInvalidDeviceRequests)
{
    // Each of these codes is refused with nothing returned and without any device traffic.
    const std::uint32_t unknown[] = {0x00222484, qvCtlCode(0x900, kMethodInDirect), 0x00220000, 0xFFFFFFFF};
    for (std::uint32_t code : unknown) {
        std::vector<std::uint8_t> out(8, 0xAB);
        EXPECT_EQ(control(code, {}, out), STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(m_returned, 0u);
    }
    EXPECT_TRUE(m_usb.controlCalls().empty());
}

TEST_F(DriverDispatch, ControlTransferTimeoutSurfacesAsFailure)
{
    // From here on, every control transfer times out.
    m_usb.setDefaultResult(UsbResult::Timeout);
    std::vector<std::uint8_t> out(1, 0);
    std::vector<std::uint8_t> none;
    // A timeout surfaces as STATUS_IO_TIMEOUT for IN and OUT codes alike, with no bytes returned.
    EXPECT_EQ(control(IOCTL_QV_GET_FPGA_STATE, {}, out), STATUS_IO_TIMEOUT);
    EXPECT_EQ(m_returned, 0u);
    EXPECT_EQ(control(IOCTL_QV_WRITE_FPGA_REGS, std::vector<std::uint8_t>(100, 1), none), STATUS_IO_TIMEOUT);
    EXPECT_EQ(m_usb.callsFor(kVendorWriteFpgaRegs).size(), 1u) << "no piece after the one that timed out";
    // Every call, including the first piece of the write, used the configured 750 ms.
    for (const auto& call : m_usb.controlCalls())
        EXPECT_EQ(call.timeout, std::chrono::milliseconds(750));
}

TEST(DriverGating, NotReadyDeviceRefusesEverything)
{
    FakeUsbBackend usb;
    DriverDevice device(usb);
    std::uint32_t returned = 7;
    std::uint8_t out[4] = {};
    // Before start, control codes get STATUS_DEVICE_REMOVED and the returned count is cleared from
    // 7 to 0.
    EXPECT_EQ(device.deviceControl(IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, out, 4, returned), STATUS_DEVICE_REMOVED);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(device.open(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(device.readWrite(), STATUS_DEVICE_NOT_CONNECTED);

    ASSERT_EQ(device.start(), STATUS_SUCCESS);
    EXPECT_EQ(device.open(), STATUS_SUCCESS);
    EXPECT_EQ(device.openCount(), 1u);
    EXPECT_EQ(device.deviceControl(IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, out, 4, returned), STATUS_SUCCESS);

    // After stop, the device answers as it did before start.
    device.stop();
    EXPECT_EQ(device.deviceControl(IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, out, 4, returned), STATUS_DEVICE_REMOVED);
    EXPECT_EQ(device.open(), STATUS_DEVICE_NOT_CONNECTED);
}

TEST(DriverGating, RemovalIsRefusedWhileAHandleIsOpen)
{
    FakeUsbBackend usb;
    DriverDevice device(usb);
    ASSERT_EQ(device.start(), STATUS_SUCCESS);
    ASSERT_EQ(device.open(), STATUS_SUCCESS);
    // Removal is refused while a handle is open, and the device stays ready.
    EXPECT_EQ(device.queryRemove(), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(device.isReady());
    device.close();
    // Once the handle is closed, removal is accepted and the device refuses opens until
    // cancelRemove.
    EXPECT_EQ(device.queryRemove(), STATUS_SUCCESS);
    EXPECT_FALSE(device.isReady());
    EXPECT_EQ(device.open(), STATUS_DEVICE_NOT_CONNECTED);
    device.cancelRemove();
    EXPECT_TRUE(device.isReady());
    EXPECT_EQ(device.open(), STATUS_SUCCESS);
}

TEST(DriverGating, StopWaitsForRequestsInProgressAndAnswersDeletePendingMeanwhile)
{
    FakeUsbBackend usb;
    DriverDevice device(usb);
    ASSERT_EQ(device.start(), STATUS_SUCCESS);
    // The fake blocks the FPGA state request until it is released.
    usb.holdRequest(kVendorGetFpgaState);

    NtStatus slowStatus = STATUS_UNSUCCESSFUL;
    std::thread slow([&] {
        std::uint8_t state = 0;
        std::uint32_t returned = 0;
        slowStatus = device.deviceControl(IOCTL_QV_GET_FPGA_STATE, nullptr, 0, &state, 1, returned);
    });
    // The slow request is now inside the backend, so stop has to wait for it.
    usb.waitUntilHeld();
    std::thread stopper([&] { device.stop(); });
    // Spins until stop has begun, so the checks below run while it waits.
    while (!device.isStopping())
        std::this_thread::yield();

    std::uint8_t out[4] = {};
    std::uint32_t returned = 0;
    // While stopping, new requests get STATUS_DELETE_PENDING, but open is refused as not
    // connected.
    EXPECT_EQ(device.deviceControl(IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, out, 4, returned), STATUS_DELETE_PENDING);
    EXPECT_EQ(device.readWrite(), STATUS_DELETE_PENDING);
    EXPECT_EQ(device.open(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(device.isStopping()) << "stop must wait for the request still in progress";

    // Releasing the request lets it finish with success and lets stop complete.
    usb.releaseHeldRequest();
    slow.join();
    stopper.join();
    EXPECT_EQ(slowStatus, STATUS_SUCCESS);
    EXPECT_FALSE(device.isStopping());
    EXPECT_EQ(device.deviceControl(IOCTL_QV_GET_DRIVER_VERSION, nullptr, 0, out, 4, returned), STATUS_DEVICE_REMOVED);
}

TEST(DriverStart, LoaderDeviceHasNoStreamingPipelines)
{
    FakeUsbBackend usb;
    // Release 1 is the loader case that this test names.
    usb.release = 1;
    DriverDevice device(usb);
    ASSERT_EQ(device.start(), STATUS_SUCCESS);
    EXPECT_FALSE(device.hasPlayPipeline());
    EXPECT_FALSE(device.hasRecordPipeline());
    std::uint32_t returned = 0;
    // Without pipelines both start codes fail, and no control transfer is sent at all.
    EXPECT_EQ(device.deviceControl(IOCTL_QV_START_PLAY, nullptr, 0, nullptr, 0, returned), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device.deviceControl(IOCTL_QV_START_RECORD, nullptr, 0, nullptr, 0, returned), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(usb.controlCalls().empty());
}

TEST(DriverStart, FirmwareDeviceSwitchesStreamingOffAndChecksPipeKinds)
{
    FakeUsbBackend usb;
    // Turns the third pipe into an OUT pipe.
    usb.pipeTable[2].directionIn = false; // a record pipe that is not IN cannot record
    DriverDevice device(usb);
    ASSERT_EQ(device.start(), STATUS_SUCCESS);
    EXPECT_TRUE(device.hasPlayPipeline());
    EXPECT_FALSE(device.hasRecordPipeline());
    // Play off is sent once for the play pipeline; with no record pipeline, record off is not
    // sent.
    EXPECT_EQ(usb.callsFor(kVendorPlayOff).size(), 1u);
    EXPECT_TRUE(usb.callsFor(kVendorRecordOff).empty());
}

} // namespace
} // namespace qvusb
