// What an emulated board keeps while it serves for a long time: its request and core-write logs
// stay within their limits, and the transfers it holds can be cancelled in any order.

#include "EmulatedDevice.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace qvusb::emu {
namespace {

using namespace std::chrono_literals;

TEST(RequestLog, KeepsTheMostRecentRequestsUpToItsLimit)
{
    EmulatedDevice device({});
    const std::size_t limit = EmulatorConfig{}.requestLogLimit;
    // wValue carries the request's index. Five over the limit, so entries 0 to 4 should be
    // dropped.
    const std::size_t sent = limit + 5;
    for (std::size_t i = 0; i < sent; ++i) {
        std::uint8_t speed = 0;
        ASSERT_EQ(device.controlTransfer(0xC0, kVendorGetUsbSpeed, static_cast<std::uint16_t>(i), 0, &speed, 1, 100ms)
                      .result,
                  UsbResult::Success);
    }
    const std::vector<LoggedRequest> log = device.requestLog();
    ASSERT_EQ(log.size(), limit);
    EXPECT_EQ(device.requestsDropped(), 5u);
    EXPECT_EQ(log.front().value, 5u) << "the oldest went first";
    EXPECT_EQ(log.back().value, static_cast<std::uint16_t>(sent - 1));
}

TEST(RequestLog, ALimitOfItsOwnOrNoneAtAll)
{
    // With a limit of 0 nothing is kept and all 10 requests are dropped; with a limit of 3, seven
    // are dropped.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{3}}) {
        EmulatorConfig config;
        config.requestLogLimit = limit;
        EmulatedDevice device(config);
        for (std::uint16_t i = 0; i < 10; ++i)
            device.controlTransfer(0x40, kVendorSetEepromAddress, i, 0, nullptr, 0, 100ms);
        EXPECT_EQ(device.requestLog().size(), limit);
        EXPECT_EQ(device.requestsDropped(), 10 - limit);
    }
}

TEST(CoreWriteLog, KeepsTheMostRecentWritesUpToItsLimit)
{
    FaultPlan faults;
    ModulatorCore core(faults);
    // Three writes over the limit, so the oldest entry kept carries the value 3.
    const std::size_t written = ModulatorCore::kWriteLogLimit + 3;
    for (std::size_t i = 0; i < written; ++i)
        core.write(0x10, static_cast<std::uint32_t>(i));
    const std::vector<CoreWrite> log = core.writes();
    ASSERT_EQ(log.size(), ModulatorCore::kWriteLogLimit);
    EXPECT_EQ(log.front().value, 3u);
    EXPECT_EQ(log.back().value, written - 1);
    core.clearWrites();
    EXPECT_TRUE(core.writes().empty());
}

class Completions : public BulkCompletionSink {
public:
    // Runs on the device's thread, hence the mutex. done() returns a copy taken under the same
    // lock.
    void onBulkComplete(BulkTransfer& transfer) override
    {
        std::lock_guard lock(m_mutex);
        m_done.push_back({&transfer, transfer.result});
    }
    std::vector<std::pair<BulkTransfer*, UsbResult>> done()
    {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<BulkTransfer*, UsbResult>> m_done;
};

TEST(PendingTransfers, CancelTakesAnyTransferOutAndLeavesTheOthersInOrder)
{
    BulkTransfer t[6];
    PendingTransfers pending;
    // Pipe 1 gets t0, t2 and t4; pipe 2 gets t1, t3 and t5.
    for (unsigned i = 0; i < 6; ++i)
        pending.push(i % 2 == 0 ? 1 : 2, t[i]);
    EXPECT_TRUE(pending.remove(t[2]));
    EXPECT_FALSE(pending.remove(t[2])) << "only once";
    EXPECT_TRUE(pending.remove(t[1]));
    // After removing t2 and t1, pipe 1 holds t0 and t4, and pipe 2 holds t3 and t5.
    EXPECT_EQ(pending.size(1), 2u);
    EXPECT_EQ(pending.size(2), 2u);
    EXPECT_EQ(pending.front(1), &t[0]);
    pending.popFront(1);
    EXPECT_EQ(pending.front(1), &t[4]);
    EXPECT_EQ(pending.front(2), &t[3]);
    // takeAll lists pipe 1 before pipe 2, each in its own order, and leaves both queues empty.
    EXPECT_EQ(pending.takeAll(), (std::vector<BulkTransfer*>{&t[4], &t[3], &t[5]}));
    EXPECT_EQ(pending.front(1), nullptr);
    EXPECT_FALSE(pending.remove(t[4]));
}

TEST(PendingTransfers, ABoardCancelsWhatItHoldsInAnyOrder)
{
    EmulatedDevice device({});
    Completions sink;
    // Record transfers wait while nothing is recorded.
    constexpr std::size_t kCount = 100;
    std::vector<std::vector<std::uint8_t>> buffers(kCount, std::vector<std::uint8_t>(512));
    std::vector<BulkTransfer> transfers(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        // Each transfer has its own 512-byte buffer and reports to the shared sink.
        transfers[i] = {EmulatedDevice::kRecordPipe, buffers[i].data(), buffers[i].size(), 0, UsbResult::Success, &sink};
        ASSERT_EQ(device.submitBulk(transfers[i]), UsbResult::Success);
    }
    ASSERT_EQ(device.pendingTransfers(EmulatedDevice::kRecordPipe), kCount);
    // From the middle outwards, then the rest from the back.
    for (std::size_t i = kCount / 2; i < kCount; i += 2)
        device.cancelBulk(transfers[i]);
    // Then cancels all 100 from 99 down, so half of these target transfers already cancelled.
    // Those must not complete a second time, as the count below checks.
    for (std::size_t i = kCount; i-- > 0;)
        device.cancelBulk(transfers[i]);
    // Waits for the device thread to deliver the completions before the sink is read.
    device.waitIdle();
    EXPECT_EQ(device.pendingTransfers(EmulatedDevice::kRecordPipe), 0u);
    const auto done = sink.done();
    ASSERT_EQ(done.size(), kCount) << "each completes once";
    for (const auto& [transfer, result] : done)
        EXPECT_EQ(result, UsbResult::Cancelled);
}

} // namespace
} // namespace qvusb::emu
