/*
 * Drives DriverDevice's play and record streaming through its control codes against a
 * FakeUsbBackend that completes, refuses or cancels bulk transfers only when a test says so. Each
 * test gets a freshly started device from the fixture; helpers wrap the codes for start and stop,
 * play writes, record reads, the six-word FIFO status and the driver counters. Play bytes go from
 * a write into the device's ring and out as full transfers or whole 512-byte packets; record
 * transfers come back from the fake into the record ring and leave through reads.
 * StreamingWithDrain swaps in the default configuration so that a play stop drains the ring first.
 */
#include "DriverDevice.h"
#include "FakeUsbBackend.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace qvusb {
namespace {

using test::ControlReply;
using test::FakeUsbBackend;

constexpr std::size_t kTransfer = kQvBulkTransferSize;

std::uint32_t le32(const std::uint8_t* p)
{
    // p[3] is widened to 32 bits before the shift, because as a promoted int a byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const std::uint8_t* p)
{
    // The low word comes first, then the high word shifted into the top half.
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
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
        // config() is called from SetUp, after construction, so a derived fixture's override takes
        // effect.
        m_device = std::make_unique<DriverDevice>(m_usb, config());
        ASSERT_EQ(m_device->start(), STATUS_SUCCESS);
    }
    void TearDown() override { m_device.reset(); }
    // No drain by default: a test decides itself when transfers complete.
    virtual DriverConfig config() const { return {std::chrono::milliseconds(5000), std::chrono::milliseconds(0)}; }

    NtStatus simple(std::uint32_t code)
    {
        std::uint32_t returned = 0;
        // For codes that take no buffers at all.
        return m_device->deviceControl(code, nullptr, 0, nullptr, 0, returned);
    }
    NtStatus write(const std::uint8_t* data, std::size_t length, std::uint32_t code = IOCTL_QV_WRITE_PLAY_DATA)
    {
        std::uint32_t returned = 0;
        // The buffered play code takes the bytes as input; the other code passes the same bytes
        // through the output-buffer arguments.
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
        // Only the bytes the device reports as returned are kept.
        out.resize(returned);
        return out;
    }
    std::vector<std::uint32_t> fifoStatus()
    {
        // Six little-endian words; the tests read [1] as record ring fill, [3] as play ring fill,
        // [4] as 100 transfers' worth and [5] as play transfers in flight times kTransfer.
        std::vector<std::uint8_t> raw(24);
        std::uint32_t returned = 0;
        EXPECT_EQ(m_device->deviceControl(IOCTL_QV_GET_FIFO_STATUS, nullptr, 0, raw.data(), 24, returned),
                  STATUS_SUCCESS);
        std::vector<std::uint32_t> values;
        for (std::size_t i = 0; i < 24; i += 4)
            values.push_back(le32(&raw[i]));
        return values;
    }

    // The counters as a client reads them, through the control code.
    QvDriverCounters driverCounters()
    {
        // Eight spare bytes of 0xEE let a reply larger than the structure show up in the returned
        // count.
        std::vector<std::uint8_t> raw(sizeof(QvDriverCounters) + 8, 0xEE);
        std::uint32_t returned = 0;
        EXPECT_EQ(m_device->deviceControl(IOCTL_QV_GET_DRIVER_COUNTERS, nullptr, 0, raw.data(),
                                          static_cast<std::uint32_t>(raw.size()), returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, sizeof(QvDriverCounters));
        const std::uint8_t* p = raw.data();
        QvDriverCounters c{};
        // Each field is read at its offsetof position as little-endian, as a client reads the
        // reply buffer.
        c.recordOverflowBytes = le64(p + offsetof(QvDriverCounters, recordOverflowBytes));
        c.recordTransferErrors = le64(p + offsetof(QvDriverCounters, recordTransferErrors));
        c.recordSubmitRefusals = le64(p + offsetof(QvDriverCounters, recordSubmitRefusals));
        c.playTransferErrors = le64(p + offsetof(QvDriverCounters, playTransferErrors));
        c.playSubmitRefusals = le64(p + offsetof(QvDriverCounters, playSubmitRefusals));
        c.recordStalls = le32(p + offsetof(QvDriverCounters, recordStalls));
        c.recordTransferLimit = le32(p + offsetof(QvDriverCounters, recordTransferLimit));
        c.playTransferLimit = le32(p + offsetof(QvDriverCounters, playTransferLimit));
        c.reserved = le32(p + offsetof(QvDriverCounters, reserved));
        return c;
    }
    // A record read as the control code gives it: the status and the bytes.
    NtStatus readRecordStatus(std::size_t capacity, std::vector<std::uint8_t>& out)
    {
        out.assign(capacity, 0);
        std::uint32_t returned = 0;
        const NtStatus status = m_device->deviceControl(IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT, nullptr, 0, out.data(),
                                                        static_cast<std::uint32_t>(out.size()), returned);
        out.resize(returned);
        return status;
    }

    // Declared before m_device, so it is destroyed after it even if TearDown did not reset the
    // device first.
    FakeUsbBackend m_usb; // outlives the device: its thread delivers the last completions
    std::unique_ptr<DriverDevice> m_device;
};

TEST_F(Streaming, PlayPumpsWholePacketsAndFifoFiguresAddUp)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    EXPECT_EQ(m_usb.callsFor(kVendorPlayOn).size(), 1u);
    EXPECT_EQ(m_usb.pendingOn(kPlayPipeIndex), 0u) << "nothing is sent before data arrives";

    // Three full transfers plus 1000 bytes that are not a whole number of packets.
    const auto data = pattern(3 * kTransfer + 1000);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    // 1000 bytes leave one 512-byte packet; the 488 after it wait for more data.
    EXPECT_EQ(m_usb.pendingLengths(kPlayPipeIndex), (std::vector<std::size_t>{kTransfer, kTransfer, kTransfer, 512}));
    // 488 = 1000 - 512 stay behind; [5] counts four transfers as 4 * kTransfer although the last
    // carries only 512 bytes.
    auto fifo = fifoStatus();
    EXPECT_EQ(fifo[3], 488u);
    EXPECT_EQ(fifo[4], kTransfer * 100);
    EXPECT_EQ(fifo[5], 4 * kTransfer);

    // Completions free transfers, but the 488 bytes are still less than a packet and stay in the
    // ring.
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
    // With every one of the 100 transfers pending, nothing leaves the ring, so fifo[3] counts
    // exactly the bytes written from here on.
    ASSERT_EQ(m_usb.pendingOn(kPlayPipeIndex), 100u);

    const auto big = pattern(kQvRingSize, 3);
    // A block of the ring's whole size can never fit, since one byte stays free.
    EXPECT_EQ(write(big.data(), kQvRingSize), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fifoStatus()[3], 0u);
    ASSERT_EQ(write(big.data(), 1000, IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT), STATUS_SUCCESS);
    // The ring holds kQvRingSize - 1 bytes, 1000 of which are taken.
    const std::size_t freeSpace = kQvRingSize - 1 - 1000;
    EXPECT_EQ(write(big.data(), freeSpace + 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fifoStatus()[3], 1000u) << "a refused write queues nothing";
    // Exactly the free space fits and fills the ring to kQvRingSize - 1.
    EXPECT_EQ(write(big.data(), freeSpace), STATUS_SUCCESS);
    EXPECT_EQ(fifoStatus()[3], kQvRingSize - 1);
    EXPECT_EQ(write(big.data(), 1), STATUS_UNSUCCESSFUL);

    EXPECT_EQ(simple(IOCTL_QV_RESET_PLAY_FIFO), STATUS_SUCCESS);
    EXPECT_EQ(fifoStatus()[3], 0u);
}

class StreamingWithDrain : public Streaming {
protected:
    // The default configuration lets a play stop wait for the ring to drain, unlike the fixture's,
    // which has no drain.
    DriverConfig config() const override { return {}; }
};

TEST_F(StreamingWithDrain, PlayStopDrainsTheRingThroughCompletionsBeforeSwitchingOff)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    // 100 transfers go out at once, and 50 * kTransfer + 100 bytes wait in the ring.
    const auto data = pattern(150 * kTransfer + 100);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    ASSERT_EQ(m_usb.pendingOn(kPlayPipeIndex), 100u);
    // Cleared so that the single PlayOff counted below is the stop's.
    m_usb.clearControlCalls();

    // From here the fake completes every play transfer on its own thread, as a device would.
    m_usb.setAutoCompleteOut(true);
    // The pending transfers complete; from here the fake completes each new transfer on its own
    // thread.
    m_usb.completeAllOut(kPlayPipeIndex);
    ASSERT_EQ(simple(IOCTL_QV_STOP_PLAY), STATUS_SUCCESS);
    // Waits for the fake's thread to deliver its last completion before the checks.
    m_usb.waitForWorkerIdle();

    const auto sent = m_usb.receivedOut();
    EXPECT_EQ(sent.size() + 100, data.size()) << "all but the last partial packet went out";
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), data.begin()));
    // The drain completed everything, so the stop had nothing left to cancel.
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
    // The 100 transfers are busy, so the second block waits whole in the ring.
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    ASSERT_EQ(m_usb.pendingOn(kPlayPipeIndex), 100u);
    ASSERT_EQ(fifoStatus()[3], 100 * kTransfer);

    // The drain limit is 0: the device never completes, so the stop must abort, and the cancelled
    // transfers call back on the fake's thread, writing into their buffers as they do.
    ASSERT_EQ(simple(IOCTL_QV_STOP_PLAY), STATUS_SUCCESS);
    // Every one of the 100 pending transfers comes back cancelled before the stop returns.
    EXPECT_EQ(m_usb.cancelledCompletions(), 100u);
    EXPECT_EQ(m_device->playTransfersInFlight(), 0u);
    EXPECT_EQ(m_usb.pendingOn(kPlayPipeIndex), 0u);

    // A restart reuses the same transfers: nothing of the old run may still be queued.
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    ASSERT_EQ(write(data.data(), kTransfer), STATUS_SUCCESS);
    m_usb.completeAllOut(kPlayPipeIndex);
    // Only the new transfer reaches the device: the cancelled ones carried nothing and the old
    // ring's bytes are gone.
    EXPECT_EQ(m_usb.receivedOut().size(), kTransfer);
}

TEST_F(Streaming, FailedPlayTransfersAreCountedAndDropped)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    const auto data = pattern(2 * kTransfer);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    // One of the two transfers fails with a stall.
    m_usb.completeOne(kPlayPipeIndex, UsbResult::Stall);
    EXPECT_EQ(m_device->playTransferErrors(), 1u);
    // The failed transfer is counted and not sent again, while the other is still pending.
    EXPECT_EQ(m_device->playTransfersInFlight(), 1u);
}

TEST_F(Streaming, PlayStartRefusedByTheDeviceFails)
{
    // The device answers the on request with the single byte 0.
    m_usb.scriptReply(kVendorPlayOn, ControlReply{UsbResult::Success, std::vector<std::uint8_t>{0}});
    EXPECT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_UNSUCCESSFUL);
    const auto data = pattern(kTransfer);
    // A failed start leaves no play ring to write into.
    EXPECT_EQ(write(data.data(), data.size()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_usb.pendingOn(kPlayPipeIndex), 0u);
}

// A stalled "on" request still starts the pipeline; a device that has gone does not, nor does one
// whose request went unanswered. A request that fails some other way while the device is leaving
// the bus reports the device as gone: the next request finds it so.
TEST_F(Streaming, StartOfADeviceThatHasGoneFailsAndLeavesNothingQueued)
{
    struct Case {
        std::uint32_t code;
        std::uint8_t request;
        unsigned pipe;
        UsbResult result;
        std::optional<UsbResult> probe; // the request after the failed one
        NtStatus expected;
    };
    // NoDevice fails the start at once and a stall is ignored; after Error or Timeout a speed
    // request is sent, and if that finds the device gone the start reports removal, otherwise the
    // first failure's status.
    const Case cases[] = {
        {IOCTL_QV_START_PLAY, kVendorPlayOn, kPlayPipeIndex, UsbResult::NoDevice, std::nullopt, STATUS_DEVICE_REMOVED},
        {IOCTL_QV_START_RECORD, kVendorRecordOn, kRecordPipeIndex, UsbResult::NoDevice, std::nullopt,
         STATUS_DEVICE_REMOVED},
        {IOCTL_QV_START_PLAY, kVendorPlayOn, kPlayPipeIndex, UsbResult::Stall, std::nullopt, STATUS_SUCCESS},
        {IOCTL_QV_START_RECORD, kVendorRecordOn, kRecordPipeIndex, UsbResult::Stall, std::nullopt, STATUS_SUCCESS},
        {IOCTL_QV_START_PLAY, kVendorPlayOn, kPlayPipeIndex, UsbResult::Error, UsbResult::NoDevice,
         STATUS_DEVICE_REMOVED},
        {IOCTL_QV_START_RECORD, kVendorRecordOn, kRecordPipeIndex, UsbResult::Timeout, UsbResult::NoDevice,
         STATUS_DEVICE_REMOVED},
        {IOCTL_QV_START_PLAY, kVendorPlayOn, kPlayPipeIndex, UsbResult::Timeout, UsbResult::Success, STATUS_IO_TIMEOUT},
        {IOCTL_QV_START_RECORD, kVendorRecordOn, kRecordPipeIndex, UsbResult::Error, UsbResult::Success,
         STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.code << " " << static_cast<int>(c.result));
        m_usb.scriptReply(c.request, ControlReply{c.result, std::nullopt});
        if (c.probe)
            m_usb.scriptReply(kVendorGetUsbSpeed, ControlReply{*c.probe, std::nullopt});
        EXPECT_EQ(simple(c.code), c.expected);
        if (c.expected != STATUS_SUCCESS) {
            EXPECT_EQ(m_usb.pendingOn(c.pipe), 0u);
            const auto data = pattern(kTransfer);
            if (c.code == IOCTL_QV_START_PLAY) {
                EXPECT_EQ(write(data.data(), data.size()), STATUS_UNSUCCESSFUL);
            }
        }
        // The speed probe follows only an Error or a Timeout.
        EXPECT_EQ(m_usb.callsFor(kVendorGetUsbSpeed).size(), c.probe ? 1u : 0u);
        m_usb.clearControlCalls();
        // Each case ends with a stop, whatever its outcome, so the next one begins with nothing
        // running.
        simple(c.code == IOCTL_QV_START_PLAY ? IOCTL_QV_STOP_PLAY : IOCTL_QV_STOP_RECORD);
    }
}

TEST_F(Streaming, RecordStartQueuesAHundredTransfersThenAsksTheDevice)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    // All 100 transfers, each of full size, are queued before the device is asked to stream.
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 100u);
    EXPECT_EQ(m_usb.pendingLengths(kRecordPipeIndex).front(), kTransfer);
    const auto on = m_usb.callsFor(kVendorRecordOn);
    ASSERT_EQ(on.size(), 1u);
    // The on request is a vendor IN request that reads one byte of answer.
    EXPECT_EQ(on[0].requestType, kVendorRequestIn);
    EXPECT_EQ(on[0].length, 1u);
}

TEST_F(Streaming, RecordStartRefusedWithZeroLeavesNoTransferInFlight)
{
    m_usb.scriptReply(kVendorRecordOn, ControlReply{UsbResult::Success, std::vector<std::uint8_t>{0}});
    EXPECT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_device->recordTransfersInFlight(), 0u);
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 0u);
    // The 100 transfers queued before the refusal are cancelled, not left pending.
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
    // An empty success adds nothing, and the stalled transfer's 500 bytes are not kept either.
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, {});
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Stall, pattern(500, 9));
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, second);
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, third);
    EXPECT_EQ(m_device->recordTransfersInFlight(), 99u) << "a failed transfer is dropped, the others go back";
    // 1000 + 188 + kTransfer: only the three successful transfers with data.
    EXPECT_EQ(fifoStatus()[1], 1000u + 188u + kTransfer);

    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    // Reads ignore transfer boundaries: 1100 bytes are all 1000 of the first block and 100 of the
    // second.
    const auto part = readRecord(1100);
    EXPECT_EQ(part, std::vector<std::uint8_t>(expected.begin(), expected.begin() + 1100));
    const auto rest = readRecord(2 * kTransfer);
    EXPECT_EQ(rest, std::vector<std::uint8_t>(expected.begin() + 1100, expected.end()));
    // An empty ring gives success with no bytes while the capture runs.
    EXPECT_TRUE(readRecord(10).empty());
}

TEST_F(Streaming, RecordOverflowDropsWholeOldTransfersAndCountsThem)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    const std::size_t transfersInRing = kQvRingSize / kTransfer; // 160
    std::vector<std::uint8_t> block(kTransfer);
    // 162 full blocks, each filled with its own index.
    for (std::size_t i = 0; i < transfersInRing + 2; ++i) {
        std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(i));
        ASSERT_TRUE(m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, block));
    }
    // The 160th transfer is one byte short of room: the oldest whole transfer makes way, and so on.
    EXPECT_EQ(m_device->recordOverflowBytes(), 3 * kTransfer);
    // One byte stays free, so 159 whole transfers are the most the ring holds; transfers 160, 161
    // and 162 each push one out, 3 in all.
    EXPECT_EQ(fifoStatus()[1], (transfersInRing - 1) * kTransfer);
    const auto head = readRecord(kTransfer + 1);
    ASSERT_EQ(head.size(), kTransfer + 1);
    EXPECT_EQ(head.front(), 3) << "reading resumes at the start of the oldest kept transfer";
    // kTransfer + 1 bytes reach one byte into the next block, which is block 4.
    EXPECT_EQ(head.back(), 4);
}

TEST_F(Streaming, RecordStopWithTransfersInFlightWaitsForEveryCallback)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    // The completed transfer goes back to the device, so 100 are still pending to cancel.
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, pattern(300));
    m_usb.clearControlCalls();
    ASSERT_EQ(simple(IOCTL_QV_STOP_RECORD), STATUS_SUCCESS);
    EXPECT_EQ(m_usb.cancelledCompletions(), 100u);
    EXPECT_EQ(m_device->recordTransfersInFlight(), 0u);
    EXPECT_EQ(m_usb.callsFor(kVendorRecordOff).size(), 1u);
    EXPECT_TRUE(readRecord(1000).empty()) << "a stopped record ring is empty";
    // A second stop with nothing running still succeeds.
    EXPECT_EQ(simple(IOCTL_QV_STOP_RECORD), STATUS_SUCCESS);
}

TEST_F(Streaming, DeviceStopTearsDownRunningPipelinesSafely)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    const auto data = pattern(10 * kTransfer);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    m_device->stop();
    // 100 record transfers and the 10 play transfers are all cancelled.
    EXPECT_EQ(m_usb.cancelledCompletions(), 110u);
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex) + m_usb.pendingOn(kPlayPipeIndex), 0u);
}

// The system refuses bulk submits for a while, as usbfs does when its memory for transfers runs
// out. Every byte written must still reach the device, in its order.
TEST_F(Streaming, PlayBytesSurviveRefusedSubmitsInTheirOrder)
{
    struct Case {
        const char* name;
        UsbResult result;
        unsigned refusals;             // the next n submits are refused
        std::optional<std::size_t> most; // or every one beyond this many pending
        std::uint64_t expectedRefusals;
        std::uint32_t expectedLimit;
    };
    // Refusing beyond 7 pending counts one refusal and lowers the play limit to 7; plain refusals
    // leave the limit at 100. The limit found in one run does not carry into the next, since later
    // cases expect 100 again.
    const Case cases[] = {
        {"the system holds seven transfers", UsbResult::NoMemory, 0, 7, 1, 7},
        {"twelve submits refused, whatever the reason", UsbResult::Error, 12, std::nullopt, 12, 100},
        {"the first submits refused for lack of memory", UsbResult::NoMemory, 3, std::nullopt, 3, 100},
    };
    // Counters survive across runs, so each case checks only its own increase.
    std::uint64_t refusalsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
        // receivedOut keeps what earlier cases sent, so this case's bytes start here.
        const std::size_t sentBefore = m_usb.receivedOut().size();
        if (c.most)
            m_usb.refuseSubmitsBeyond(kPlayPipeIndex, *c.most, c.result);
        else
            m_usb.refuseSubmits(kPlayPipeIndex, c.refusals, c.result);

        // Blocks that are no whole number of packets, the device taking a little between writes.
        const auto data = pattern(30 * kTransfer + 700, static_cast<std::uint32_t>(sentBefore));
        // Seeding by sentBefore makes each case's bytes differ; 5 * kTransfer + 100 bytes per
        // write cut packets at random places.
        const std::size_t piece = 5 * kTransfer + 100;
        for (std::size_t offset = 0; offset < data.size(); offset += piece) {
            const std::size_t length = std::min(piece, data.size() - offset);
            ASSERT_EQ(write(data.data() + offset, length), STATUS_SUCCESS);
            // Two completions per write let some transfers go out between writes.
            m_usb.completeOne(kPlayPipeIndex, UsbResult::Success);
            m_usb.completeOne(kPlayPipeIndex, UsbResult::Success);
        }
        // A writer with nothing more to say keeps offering empty blocks, as the play engine
        // offers the next one: with nothing in flight that is what retries a refused transfer.
        for (int round = 0; round < 50 && fifoStatus()[3] >= 512; ++round) {
            m_usb.completeAllOut(kPlayPipeIndex);
            // A zero-length write still succeeds and gives the device a chance to submit what it
            // holds.
            ASSERT_EQ(write(data.data(), 0), STATUS_SUCCESS);
        }
        m_usb.completeAllOut(kPlayPipeIndex);

        const auto all = m_usb.receivedOut();
        const std::vector<std::uint8_t> sent(all.begin() + static_cast<std::ptrdiff_t>(sentBefore), all.end());
        // Only whole 512-byte packets go out; the remainder stays held.
        const std::size_t whole = data.size() / 512 * 512;
        ASSERT_EQ(sent.size(), whole);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), data.begin())) << "the bytes arrived out of order";
        EXPECT_EQ(fifoStatus()[3], data.size() - whole) << "only the partial packet waits";

        const QvDriverCounters counters = driverCounters();
        EXPECT_EQ(counters.playSubmitRefusals - refusalsBefore, c.expectedRefusals);
        EXPECT_EQ(counters.playTransferLimit, c.expectedLimit);
        EXPECT_EQ(counters.playTransferErrors, 0u) << "a refused submit is no failed transfer";
        if (c.most) {
            EXPECT_LE(m_usb.mostPending(kPlayPipeIndex), *c.most);
        }
        refusalsBefore = counters.playSubmitRefusals;
        // Submits are accepted again before the stop, so the stop and the next case meet no
        // refusals.
        m_usb.acceptSubmits(kPlayPipeIndex);
        ASSERT_EQ(simple(IOCTL_QV_STOP_PLAY), STATUS_SUCCESS);
    }
}

TEST_F(StreamingWithDrain, PlayStopRetriesARefusedTransferUntilTheRingIsDrained)
{
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    m_usb.setAutoCompleteOut(true);
    // Refused at the write and at the first steps of the drain; nothing else is in flight, so
    // no completion would ever ask again.
    m_usb.refuseSubmits(kPlayPipeIndex, 3, UsbResult::NoMemory);
    const auto data = pattern(4 * kTransfer);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    // The write was refused, so no transfer is pending and every byte is held.
    EXPECT_EQ(m_device->playTransfersInFlight(), 0u);
    EXPECT_EQ(fifoStatus()[3], data.size()) << "the refused bytes are still held";

    ASSERT_EQ(simple(IOCTL_QV_STOP_PLAY), STATUS_SUCCESS);
    m_usb.waitForWorkerIdle();
    // The drain retried until the ring was empty, so every byte arrived in order.
    EXPECT_EQ(m_usb.receivedOut(), data);
    EXPECT_EQ(m_usb.cancelledCompletions(), 0u);
    EXPECT_EQ(driverCounters().playSubmitRefusals, 3u);
}

TEST_F(Streaming, RecordStartRunsWithTheTransfersTheSystemTakesButNotWithNone)
{
    struct Case {
        std::size_t most;
        NtStatus expected;
        std::size_t queued;
    };
    // 40 accepted submits give a running capture of 40 transfers; none accepted fails the start
    // with STATUS_NO_MEMORY.
    for (const Case c : {Case{40, STATUS_SUCCESS, 40}, Case{0, STATUS_NO_MEMORY, 0}}) {
        SCOPED_TRACE(c.most);
        m_usb.clearControlCalls();
        m_usb.refuseSubmitsBeyond(kRecordPipeIndex, c.most);
        EXPECT_EQ(simple(IOCTL_QV_START_RECORD), c.expected);
        EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), c.queued);
        EXPECT_EQ(m_device->recordTransfersInFlight(), c.queued);
        // The device is asked to stream only when something is there to take its data.
        EXPECT_EQ(m_usb.callsFor(kVendorRecordOn).size(), c.queued > 0 ? 1u : 0u);
        if (c.queued > 0) {
            // The record limit becomes the number the system took.
            EXPECT_EQ(driverCounters().recordTransferLimit, c.queued);
            // A transfer going back after its completion stays within what the system takes.
            m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, pattern(100));
            // The resubmit after the completion keeps the count at 40.
            EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), c.queued);
        } else {
            std::vector<std::uint8_t> out;
            EXPECT_EQ(readRecordStatus(100, out), STATUS_SUCCESS) << "no capture runs, so none has failed";
            EXPECT_TRUE(out.empty());
        }
        m_usb.acceptSubmits(kRecordPipeIndex);
        ASSERT_EQ(simple(IOCTL_QV_STOP_RECORD), STATUS_SUCCESS);
    }
}

TEST_F(Streaming, RefusedRecordResubmitsAreQueuedAgainAndAHaltedCaptureIsReported)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    std::vector<std::uint8_t> expected;
    std::uint8_t next = 0;
    // Each block is kTransfer bytes of one value that goes up by one per arrival, and expected
    // collects every block in order.
    const auto arrive = [&] {
        const std::vector<std::uint8_t> block(kTransfer, next++);
        expected.insert(expected.end(), block.begin(), block.end());
        return m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, block);
    };

    // For a while every transfer that comes back is refused on its way to the device again.
    m_usb.refuseSubmits(kRecordPipeIndex, 30, UsbResult::Error);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(arrive());
    // Each of the 30 resubmits was refused, so 100 - 30 remain pending.
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 70u);
    // The next completion finds the system willing again and brings all of them back.
    ASSERT_TRUE(arrive());
    // The retry after this completion sends back the arrival and the 30 held back, reaching 100
    // again.
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 100u);

    // Then the system refuses everything: nothing goes back to the device, and the capture halts.
    m_usb.refuseSubmits(kRecordPipeIndex, 1000, UsbResult::Error);
    // Every arrival is refused on its way back, so all 100 pending transfers drain away.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(arrive());
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 0u);
    // What arrived is all delivered first...
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> out;
    // 131 blocks have arrived, fewer than the 159 the ring holds, so none was lost and all are
    // read out.
    while (received.size() < expected.size()) {
        ASSERT_EQ(readRecordStatus(3 * kTransfer, out), STATUS_SUCCESS);
        ASSERT_FALSE(out.empty());
        received.insert(received.end(), out.begin(), out.end());
    }
    EXPECT_EQ(received, expected);
    // ...then the reader learns that nothing more comes, rather than reading nothing for ever.
    EXPECT_EQ(readRecordStatus(kTransfer, out), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(out.empty());
    QvDriverCounters counters = driverCounters();
    EXPECT_EQ(counters.recordStalls, 1u);
    // At least 30 refusals from the first phase and 100 from the second.
    EXPECT_GE(counters.recordSubmitRefusals, 130u);
    EXPECT_EQ(counters.recordTransferErrors, 0u);
    EXPECT_EQ(counters.recordTransferLimit, 100u) << "no lack of memory, so no fewer transfers";

    // Once the system takes transfers again, a read queues them and the capture goes on.
    m_usb.acceptSubmits(kRecordPipeIndex);
    // The read itself submits the transfers again, bringing the count back to 100.
    EXPECT_EQ(readRecordStatus(kTransfer, out), STATUS_SUCCESS);
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 100u);

    // A device that has left halts the capture for good, and reads stop asking the system.
    m_usb.refuseSubmits(kRecordPipeIndex, 1000, UsbResult::NoDevice);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(arrive());
    // Reads out the 100 blocks that arrived before every submit was refused.
    for (std::size_t taken = 0; taken < 100 * kTransfer; taken += out.size())
        ASSERT_EQ(readRecordStatus(10 * kTransfer, out), STATUS_SUCCESS);
    // Kept to check that reads after the device has gone make no submit attempts.
    const std::size_t refused = m_usb.refusedSubmits();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readRecordStatus(kTransfer, out), STATUS_DEVICE_REMOVED);
        EXPECT_TRUE(out.empty());
    }
    // None of the three reads tried to submit again.
    EXPECT_EQ(m_usb.refusedSubmits(), refused);
    // The device's departure counts as the second stall.
    EXPECT_EQ(driverCounters().recordStalls, 2u);
}

TEST_F(Streaming, RecordResubmitsRefusedForLackOfMemoryGoOnWithFewerTransfers)
{
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    // From here no more than 60 transfers may be pending.
    m_usb.refuseSubmitsBeyond(kRecordPipeIndex, 60);
    // Another user of the system's memory took room meanwhile: 40 transfers must go.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, pattern(kTransfer, i)));
    // 40 resubmits were refused, leaving 60 pending.
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 60u);
    const QvDriverCounters counters = driverCounters();
    // The limit drops to what the system took, and this is not counted as a stall.
    EXPECT_EQ(counters.recordTransferLimit, 60u);
    EXPECT_EQ(counters.recordStalls, 0u);
    // The refused ones are not asked for again and again.
    const std::size_t refused = m_usb.refusedSubmits();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, pattern(kTransfer, i)));
    std::vector<std::uint8_t> out;
    EXPECT_EQ(readRecordStatus(kTransfer, out), STATUS_SUCCESS);
    // Neither completions nor a read retried the 40 refused transfers.
    EXPECT_EQ(m_usb.refusedSubmits(), refused);
    EXPECT_EQ(m_usb.pendingOn(kRecordPipeIndex), 60u);
}

TEST_F(Streaming, DriverCountersReportOverflowAndFailedTransfersInTheirRecord)
{
    // Before any run: no losses, both limits at 100 and the reserved field 0.
    QvDriverCounters counters = driverCounters();
    EXPECT_EQ(counters.recordOverflowBytes, 0u);
    EXPECT_EQ(counters.playTransferErrors, 0u);
    EXPECT_EQ(counters.playTransferLimit, 100u);
    EXPECT_EQ(counters.recordTransferLimit, 100u);
    EXPECT_EQ(counters.reserved, 0u);

    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    const std::vector<std::uint8_t> block(kTransfer, 0x47);
    // 161 blocks: 159 fit, and each of the last two pushes out one, 2 * kTransfer in all.
    for (std::size_t i = 0; i < kQvRingSize / kTransfer + 1; ++i)
        ASSERT_TRUE(m_usb.completeOne(kRecordPipeIndex, UsbResult::Success, block));
    // A stalled record transfer counts as a record transfer error.
    m_usb.completeOne(kRecordPipeIndex, UsbResult::Stall, block);
    ASSERT_EQ(simple(IOCTL_QV_START_PLAY), STATUS_SUCCESS);
    const auto data = pattern(3 * kTransfer);
    ASSERT_EQ(write(data.data(), data.size()), STATUS_SUCCESS);
    m_usb.completeOne(kPlayPipeIndex, UsbResult::Stall);
    // A stall and a lost device both count as play transfer errors.
    m_usb.completeOne(kPlayPipeIndex, UsbResult::NoDevice);

    counters = driverCounters();
    EXPECT_EQ(counters.recordOverflowBytes, 2 * kTransfer);
    EXPECT_EQ(counters.recordTransferErrors, 1u);
    EXPECT_EQ(counters.playTransferErrors, 2u);
    // Failed transfers alone do not count as a stall of the capture.
    EXPECT_EQ(counters.recordStalls, 0u);

    // The counters outlive the run they were counted in.
    ASSERT_EQ(simple(IOCTL_QV_STOP_RECORD), STATUS_SUCCESS);
    // Restarting the record pipeline keeps the counters.
    ASSERT_EQ(simple(IOCTL_QV_START_RECORD), STATUS_SUCCESS);
    EXPECT_EQ(driverCounters().recordOverflowBytes, 2 * kTransfer);

    // One byte short of the structure is refused.
    std::vector<std::uint8_t> small(sizeof(QvDriverCounters) - 1);
    // Starts at 7 to show that a refused call sets the returned count to 0.
    std::uint32_t returned = 7;
    EXPECT_EQ(m_device->deviceControl(IOCTL_QV_GET_DRIVER_COUNTERS, nullptr, 0, small.data(),
                                      static_cast<std::uint32_t>(small.size()), returned),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(returned, 0u);

    // A device that has left is asked once it has stopped: what was lost is still there to report.
    m_device->stop();
    // Read directly, since the control code is not used after stop; the losses and the play limit
    // are still there.
    counters = m_device->counters();
    EXPECT_EQ(counters.recordOverflowBytes, 2 * kTransfer);
    EXPECT_EQ(counters.recordTransferErrors, 1u);
    EXPECT_EQ(counters.playTransferErrors, 2u);
    EXPECT_EQ(counters.playTransferLimit, 100u);
}

} // namespace
} // namespace qvusb
