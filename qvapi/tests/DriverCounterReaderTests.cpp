// The driver's streaming counters as the library reads them, from emulated boards served by the
// driver in this process.

#include "EmulatedDriver.h"
#include "UnreadCapture.h"
#include "qvapi/Board.h"
#include "qvapi/Device.h"
#include "qvapi/DriverCounterReader.h"

#include <gtest/gtest.h>
#include <qvusb/QvUsbProtocol.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qvapi::test::EmulatedDriver;

// Each test gets a store name of its own and a freshly started emulated driver serving two boards,
// then stops that driver and removes its files afterwards.
class DriverCounterReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QVAPI_STORE_NAME", ("QVAPITEST_COUNTERS_" + std::to_string(::getpid())).c_str(), 1);
        // The boards are indexed in the order given, so devicePath(0) is the type 52 board and
        // devicePath(1) the type 61 board.
        m_driver = std::make_unique<EmulatedDriver>(std::vector<std::uint16_t>{52, 61});
        std::string error;
        // A failed start ends SetUp and skips the test body, while gtest still runs TearDown on
        // the driver object.
        ASSERT_TRUE(m_driver->start(error)) << error;
    }

    void TearDown() override
    {
        // The driver is stopped before its files are removed.
        m_driver->stop();
        m_driver->removeFiles();
    }

    // The library's last error, taken as a station takes it: from any board.
    static std::string lastError()
    {
        // A board built on null arguments is used only to reach the library's error text; a null
        // text becomes an empty string so callers can search it or test it for emptiness.
        CQVBoard anyBoard(nullptr, nullptr);
        const char* text = anyBoard.GetLastErrorString();
        return text ? text : "";
    }

    std::unique_ptr<EmulatedDriver> m_driver;
};

TEST_F(DriverCounterReaderTest, ABoardThatLostNothingReportsZerosAndItsFullTransferLimits)
{
    qvusb::QvDriverCounters counters{};
    // The field is filled with 99 first, so reading back zero shows the read wrote the field
    // rather than leaving the zero of the initialiser.
    counters.recordOverflowBytes = 99;
    ASSERT_TRUE(qvapi::readDriverCounters(m_driver->devicePath(0).c_str(), &counters)) << lastError();
    EXPECT_EQ(counters.recordOverflowBytes, 0u);
    // With unsigned counts, a single zero sum checks all three record failure counters together.
    EXPECT_EQ(counters.recordTransferErrors + counters.recordSubmitRefusals + counters.recordStalls, 0u);
    EXPECT_EQ(counters.playTransferErrors + counters.playSubmitRefusals, 0u);
    // A board that lost nothing still reports the full number of transfers it may keep in flight,
    // for recording and for playing alike.
    EXPECT_EQ(counters.recordTransferLimit, qvusb::kQvMaxTransfersInFlight);
    EXPECT_EQ(counters.playTransferLimit, qvusb::kQvMaxTransfersInFlight);
}

TEST_F(DriverCounterReaderTest, AnUnreadCapturePastTheRingShowsItsOverflowOnThatBoardOnly)
{
    // Board 0 captures for four seconds with no reader, so the ring fills and later data has
    // nowhere to go.
    qvapi::test::captureUnread(*m_driver, 0, std::chrono::milliseconds(4000));

    // Nobody read: what arrived is what the ring holds plus what it dropped.
    CDevice device;
    device.Open(m_driver->devicePath(0).c_str());
    // The FIFO status is read raw into a buffer the size of the status record, and the length is
    // passed in and out.
    std::uint8_t fifo[sizeof(qvusb::QvFifoStatus)] = {};
    std::uint32_t length = sizeof(fifo);
    ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_GET_FIFO_STATUS, nullptr, 0, fifo, &length));
    // Bytes 4 to 7 are joined little-endian into the count of bytes the ring holds: bytes 00 10 00
    // 00 give 4096. The top byte is cast to 32 bits before shifting by 24, because a promoted int
    // shifted that far can pass its sign bit.
    const std::uint32_t held = fifo[4] | (fifo[5] << 8) | (fifo[6] << 16) | (static_cast<std::uint32_t>(fifo[7]) << 24);
    const std::uint64_t delivered = m_driver->device(0).recordBytesDelivered();
    // Unless more arrived than the ring can hold, nothing is dropped and the overflow checks below
    // would pass on zero.
    ASSERT_GT(delivered, qvusb::kQvRingSize) << "the capture must run past the ring";

    qvusb::QvDriverCounters counters{};
    ASSERT_TRUE(qvapi::readDriverCounters(m_driver->devicePath(0).c_str(), &counters)) << lastError();
    // Nothing was read, so the dropped bytes are those delivered less those held: 30000 delivered
    // with 20000 held gives 10000 dropped.
    EXPECT_EQ(counters.recordOverflowBytes, delivered - held);
    EXPECT_EQ(counters.recordOverflowBytes % qvusb::kQvBulkTransferSize, 0u) << "whole transfers are dropped";
    EXPECT_EQ(counters.recordStalls, 0u);

    // The same counters record is reused; this read must replace board 0's overflow count with
    // board 1's.
    ASSERT_TRUE(qvapi::readDriverCounters(m_driver->devicePath(1).c_str(), &counters)) << lastError();
    EXPECT_EQ(counters.recordOverflowBytes, 0u) << "the other board lost nothing";
}

TEST_F(DriverCounterReaderTest, TheDriverLogsWhatACaptureLostWhenItStops)
{
    CDevice device;
    device.Open(m_driver->devicePath(0).c_str());
    qvapi::test::captureUnread(*m_driver, 0, std::chrono::milliseconds(4000));
    // The loss is taken straight from the emulated driver's own counters, without the library, to
    // build the expected log line.
    const std::uint64_t lost = m_driver->board(0).driver->counters().recordOverflowBytes;
    ASSERT_GT(lost, 0u);

    // Standard error is captured around both stops; the single expected line shows the second stop
    // writes nothing.
    testing::internal::CaptureStderr();
    std::uint32_t none = 0;
    // The stop request has no output buffer, so the returned length starts at zero.
    const BOOL stopped = device.IoControl(qvusb::IOCTL_QV_STOP_RECORD, nullptr, 0, nullptr, &none);
    // A second stop has nothing new to tell.
    device.IoControl(qvusb::IOCTL_QV_STOP_RECORD, nullptr, 0, nullptr, &none);
    // The capture is ended before the first assertion, so a failed stop cannot leave standard
    // error captured for the tests after it.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped);
    // The line names the device path and the byte count, in the driver's own format, with one
    // trailing newline.
    const std::string line = "qvusbd: capture stopped on " + m_driver->devicePath(0) + ": " + std::to_string(lost) +
                             " record bytes dropped by overflow\n";
    EXPECT_EQ(log, line);
}

TEST_F(DriverCounterReaderTest, APathOfNoDeviceFailsWithTheReasonAsLastError)
{
    lastError();
    qvusb::QvDriverCounters counters{};
    // A well-formed USB device path that no emulated board serves.
    const std::string missing = "\\\\?\\USB#VID_1D50&PID_8052#9-9#{5B2E7C41-9A3D-4F6B-8E17-C04D2A9F3B65}";
    EXPECT_FALSE(qvapi::readDriverCounters(missing.c_str(), &counters));
    const std::string reason = lastError();
    // The reason must name the unreadable path, not only report a failure.
    EXPECT_NE(reason.find("The driver counters of " + missing + " cannot be read"), std::string::npos) << reason;
    // A null path also fails and leaves a reason behind.
    EXPECT_FALSE(qvapi::readDriverCounters(nullptr, &counters));
    EXPECT_FALSE(lastError().empty());
}

} // namespace
