#include "DriverDevice.h"
#include "FakeUsbBackend.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace qvusb {
namespace {

using test::ControlReply;
using test::FakeUsbBackend;

constexpr std::size_t kTransfer = kQvBulkTransferSize;

std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint32_t seed = 0)
{
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<std::uint8_t>((i * 7 + seed) ^ (i >> 9));
    return data;
}

class Streaming : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = std::make_unique<DriverDevice>(m_usb, config());
        ASSERT_EQ(m_device->start(), STATUS_SUCCESS);
    }
    void TearDown() override { m_device.reset(); }
    // No drain by default: a test decides itself when transfers complete.
    virtual DriverConfig config() const { return {std::chrono::milliseconds(5000), std::chrono::milliseconds(0)}; }

    NtStatus simple(std::uint32_t code)
    {
        std::uint32_t returned = 0;
        return m_device->deviceControl(code, nullptr, 0, nullptr, 0, returned);
    }
    NtStatus write(const std::uint8_t* data, std::size_t length, std::uint32_t code = IOCTL_QV_WRITE_PLAY_DATA)
    {
        std::uint32_t returned = 0;
        if (code == IOCTL_QV_WRITE_PLAY_DATA)
            return m_device->deviceControl(code, data, static_cast<std::uint32_t>(length), nullptr, 0, returned);
        return m_device->deviceControl(code, nullptr, 0, const_cast<std::uint8_t*>(data),
                                       static_cast<std::uint32_t>(length), returned);
    }
    std::vector<std::uint8_t> readRecord(std::size_t capacity)
    {
        std::vector<std::uint8_t> out(capacity);
        std::uint32_t returned = 0;
        EXPECT_EQ(m_device->deviceControl(IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT, nullptr, 0, out.data(),
                                          static_cast<std::uint32_t>(out.size()), returned),
                  STATUS_SUCCESS);
        out.resize(returned);
        return out;
    }
    std::vector<std::uint32_t> fifoStatus()
    {
        std::vector<std::uint8_t> raw(24);
        std::uint32_t returned = 0;
        EXPECT_EQ(m_device->deviceControl(IOCTL_QV_GET_FIFO_STATUS, nullptr, 0, raw.data(), 24, returned),
                  STATUS_SUCCESS);
        std::vector<std::uint32_t> values;
        for (std::size_t i = 0; i < 24; i += 4)
            values.push_back(le32(&raw[i]));
        return values;
    }

    FakeUsbBackend m_usb; // outlives the device: its thread delivers the last completions
    std::unique_ptr<DriverDevice> m_device;
};

TEST_F(Streaming, PlayPumpsWholePacketsAndFifoFiguresAddUp)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    EXPECT_EQ(m_usb.callsFor(kVendorPlayOn).size(), 1u);
    EXPECT_EQ(m_usb.pendingOn(kPlayPipeIndex), 0u) << "nothing is sent before data arrives";

    const auto data = pattern(3 * kTransfer + 1000);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    // 1000 bytes leave one 512-byte packet; the 488 after it wait for more data.
    EXPECT_EQ(m_usb.pendingLengths(kPlayPipeIndex), (std::vector<std::size_t>{kTransfer, kTransfer, kTransfer, 512}));
    auto fifo = fifoStatus();
    EXPECT_EQ(fifo[3], 488u);
    EXPECT_EQ(fifo[4], kTransfer * 100);
    EXPECT_EQ(fifo[5], 4 * kTransfer);

    m_usb.completeAllOut(kPlayPipeIndex);
    fifo = fifoStatus();
    EXPECT_EQ(fifo[3], 488u);
    EXPECT_EQ(fifo[5], 0u);
    const auto sent = m_usb.receivedOut();
    ASSERT_EQ(sent.size(), data.size() - 488);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), data.begin()));
}

TEST_F(Streaming, PlayWriteWithExactlyTheFreeSpaceFitsAndOneByteMoreQueuesNothing)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    // Fill the hundred transfers first so that later writes stay in the ring.
    const auto inFlight = pattern(100 * kTransfer);
    ASSERT_EQ(write(inFlight.data(), inFlight.size()), STATUS_SUCCESS);
    ASSERT_EQ(m_usb.pendingOn(kPlayPipeIndex), 100u);

    const auto big = pattern(kQvRingSize, 3);
    EXPECT_EQ(write(big.data(), kQvRingSize), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fifoStatus()[3], 0u);
    ASSERT_EQ(write(big.data(), 1000, IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT), STATUS_SUCCESS);
    const std::size_t freeSpace = kQvRingSize - 1 - 1000;
    EXPECT_EQ(write(big.data(), freeSpace + 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fifoStatus()[3], 1000u) << "a refused write queues nothing";
    EXPECT_EQ(write(big.data(), freeSpace), STATUS_SUCCESS);
    EXPECT_EQ(fifoStatus()[3], kQvRingSize - 1);
    EXPECT_EQ(write(big.data(), 1), STATUS_UNSUCCESSFUL);

    EXPECT_EQ(simple(IOCTL_QV_RESET_PLAY_FIFO), STATUS_SUCCESS);
    EXPECT_EQ(fifoStatus()[3], 0u);
}

class StreamingWithDrain : public Streaming {
protected:
    DriverConfig config() const override { return {}; }
};

TEST_F(StreamingWithDrain, PlayStopDrainsTheRingThroughCompletionsBeforeSwitchingOff)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    const auto data = pattern(150 * kTransfer + 100);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    ASSERT_EQ(m_usb.pendingOn(kPlayPipeIndex), 100u);
    m_usb.clearControlCalls();

    // From here the fake completes every play transfer on its own thread, as a device would.
    m_usb.setAutoCompleteOut(true);
    m_usb.completeAllOut(kPlayPipeIndex);
    ASSERT_EQ(simple(IOCTL_QV_STOP_PLAY), STATUS_SUCCESS);
    m_usb.waitForWorkerIdle();

    const auto sent = m_usb.receivedOut();
    EXPECT_EQ(sent.size() + 100, data.size()) << "all but the last partial packet went out";
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), data.begin()));
    EXPECT_EQ(m_usb.cancelledCompletions(), 0u);
    EXPECT_EQ(m_device->playTransfersInFlight(), 0u);
    EXPECT_EQ(m_usb.callsFor(kVendorPlayOff).size(), 1u);
    EXPECT_EQ(fifoStatus()[3], 0u);
    EXPECT_EQ(write(data.data(), 10), STATUS_UNSUCCESSFUL) << "no play ring after stop";
}

TEST_F(Streaming, PlayStopWithTransfersInFlightWaitsForEveryCallback)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    const auto data = pattern(100 * kTransfer);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    ASSERT_EQ(m_usb.pendingOn(kPlayPipeIndex), 100u);
    ASSERT_EQ(fifoStatus()[3], 100 * kTransfer);

    // The drain limit is 0: the device never completes, so the stop must abort, and the cancelled
    // transfers call back on the fake's thread, writing into their buffers as they do.
    ASSERT_EQ(simple(IOCTL_QV_STOP_PLAY), STATUS_SUCCESS);
    EXPECT_EQ(m_usb.cancelledCompletions(), 100u);
    EXPECT_EQ(m_device->playTransfersInFlight(), 0u);
    EXPECT_EQ(m_usb.pendingOn(kPlayPipeIndex), 0u);

    // A restart reuses the same transfers: nothing of the old run may still be queued.
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    ASSERT_EQ(write(data.data(), kTransfer), STATUS_SUCCESS);
    m_usb.completeAllOut(kPlayPipeIndex);
    EXPECT_EQ(m_usb.receivedOut().size(), kTransfer);
}

TEST_F(Streaming, FailedPlayTransfersAreCountedAndDropped)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    const auto data = pattern(2 * kTransfer);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    m_usb.completeOne(kPlayPipeIndex, UsbResult::Stall);
    EXPECT_EQ(m_device->playTransferErrors(), 1u);
    EXPECT_EQ(m_device->playTransfersInFlight(), 1u);
}

TEST_F(Streaming, PlayStartRefusedByTheDeviceFails)
{
    m_usb.scriptReply(kVendorPlayOn, ControlReply{UsbResult::Success, std::vector<std::uint8_t>{0}});
    EXPECT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_UNSUCCESSFUL);
    const auto data = pattern(kTransfer);
    EXPECT_EQ(write(data.data(), data.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_usb.pendingOn(kPlayPipeIndex), 0u);
}

// A stalled "on" request still starts the pipeline; a device that has gone does not.
TEST_F(Streaming, StartOfADeviceThatHasGoneFailsAndLeavesNothingQueued)
{
    struct Case {
        std::uint32_t code;
        std::uint8_t request;
        unsigned pipe;
        UsbResult result;
        NtStatus expected;
    };
    const Case cases[] = {
        {IOCTL_QV_START_PLAY, kVendorPlayOn, kPlayPipeIndex, UsbResult::NoDevice, STATUS_DEVICE_REMOVED},
        {IOCTL_QV_START_RECORD, kVendorRecordOn, kRecordPipeIndex, UsbResult::NoDevice, STATUS_DEVICE_REMOVED},
        {IOCTL_QV_START_PLAY, kVendorPlayOn, kPlayPipeIndex, UsbResult::Stall, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        m_usb.scriptReply(c.request, ControlReply{c.result, std::nullopt});
        EXPECT_EQ(simple(c.code), c.expected);
        if (c.expected != STATUS_SUCCESS) {
            EXPECT_EQ(m_usb.pendingOn(c.pipe), 0u);
            const auto data = pattern(kTransfer);
            if (c.code == IOCTL_QV_START_PLAY) {
                EXPECT_EQ(write(data.data(), data.size()), STATUS_UNSUCCESSFUL);
            }
        }
        simple(c.code == IOCTL_QV_START_PLAY ? IOCTL_QV_STOP_PLAY : IOCTL_QV_STOP_RECORD);
    }
}

TEST_F(Streaming, RecordStartQueuesAHundredTransfersThenAsksTheDevice)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 100u);
    EXPECT_EQ(m_usb.pendingLengths(kRecordPipeIndex).front(), kTransfer);
    const auto on = m_usb.callsFor(kVendorRecordOn);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].requestType, kVendorRequestIn);
    EXPECT_EQ(on[0].length, 1u);
}

TEST_F(Streaming, RecordStartRefusedWithZeroLeavesNoTransferInFlight)
{
    m_usb.scriptReply(kVendorRecordOn, ControlReply{UsbResult::Success, std::vector<std::uint8_t>{0}});
    EXPECT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_device->recordTransfersInFlight(), 0u);
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 0u);
    EXPECT_EQ(m_usb.cancelledCompletions(), 100u);
    EXPECT_TRUE(readRecord(100).empty());
}

TEST_F(Streaming, ShortRecordTransfersAppendOnlyWhatArrived)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    const auto first = pattern(1000, 1);
    const auto second = pattern(188, 2);
    const auto third = pattern(kTransfer, 3);
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, first);
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, {});
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Stall, pattern(500, 9));
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, second);
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, third);
    EXPECT_EQ(m_device->recordTransfersInFlight(), 99u) << "a failed transfer is dropped, the others go back";
    EXPECT_EQ(fifoStatus()[1], 1000u + 188u + kTransfer);

    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    const auto part = readRecord(1100);
    EXPECT_EQ(part, std::vector<std::uint8_t>(expected.begin(), expected.begin() + 1100));
    const auto rest = readRecord(2 * kTransfer);
    EXPECT_EQ(rest, std::vector<std::uint8_t>(expected.begin() + 1100, expected.end()));
    EXPECT_TRUE(readRecord(10).empty());
}

TEST_F(Streaming, RecordOverflowDropsWholeOldTransfersAndCountsThem)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    const std::size_t transfersInRing = kQvRingSize / kTransfer; // 160
    std::vector<std::uint8_t> block(kTransfer);
    for (std::size_t i = 0; i < transfersInRing + 2; ++i) {
        std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(i));
        ASSERT_TRUE(m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, block));
    }
    // The 160th transfer is one byte short of room: the oldest whole transfer makes way, and so on.
    EXPECT_EQ(m_device->recordOverflowBytes(), 3 * kTransfer);
    EXPECT_EQ(fifoStatus()[1], (transfersInRing - 1) * kTransfer);
    const auto head = readRecord(kTransfer + 1);
    ASSERT_EQ(head.size(), kTransfer + 1);
    EXPECT_EQ(head.front(), 3) << "reading resumes at the start of the oldest kept transfer";
    EXPECT_EQ(head.back(), 4);
}

TEST_F(Streaming, RecordStopWithTransfersInFlightWaitsForEveryCallback)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, pattern(300));
    m_usb.clearControlCalls();
    ASSERT_EQ(simple(IOCTL_QV_STOP_RECORD), STATUS_SUCCESS);
    EXPECT_EQ(m_usb.cancelledCompletions(), 100u);
    EXPECT_EQ(m_device->recordTransfersInFlight(), 0u);
    EXPECT_EQ(m_usb.callsFor(kVendorRecordOff).size(), 1u);
    EXPECT_TRUE(readRecord(1000).empty()) << "a stopped record ring is empty";
    EXPECT_EQ(simple(IOCTL_QV_STOP_RECORD), STATUS_SUCCESS);
}

TEST_F(Streaming, DeviceStopTearsDownRunningPipelinesSafely)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    const auto data = pattern(10 * kTransfer);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    m_device->stop();
    EXPECT_EQ(m_usb.cancelledCompletions(), 110u);
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex) + m_usb.pendingOn(kPlayPipeIndex), 0u);
}

} // namespace
} // namespace qvusb
