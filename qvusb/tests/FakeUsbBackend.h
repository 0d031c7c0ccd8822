// Scriptable USB back end for the driver tests: records every control transfer, answers with
// scripted replies, holds bulk transfers until the test completes them, and completes cancelled
// (and, when asked, bulk-out) transfers from its own thread as a real USB stack does.
#pragma once

#include "UsbBackend.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qvusb::test {

struct ControlCall {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t length = 0;
    std::chrono::milliseconds timeout{0};
    std::vector<std::uint8_t> data; // what went out (OUT) or came back (IN)
};

struct ControlReply {
    UsbResult result = UsbResult::Success;
    std::optional<std::vector<std::uint8_t>> inData; // IN: bytes returned; unset = fill the request
};

class FakeUsbBackend final : public UsbBackend {
public:
    FakeUsbBackend();
    ~FakeUsbBackend() override;

    // Configuration, set before the driver starts.
    std::uint16_t release = 2;
    std::uint8_t ep0MaxPacket = 64;
    std::vector<PipeInfo> pipeTable{
        {PipeType::Bulk, false, 0x01, 512},
        {PipeType::Bulk, false, 0x02, 512},
        {PipeType::Bulk, true, 0x86, 512},
    };

    void scriptReply(std::uint8_t request, ControlReply reply);
    void setDefaultResult(UsbResult result);
    // Bulk-out transfers complete on the fake's thread as soon as they are submitted.
    void setAutoCompleteOut(bool enabled);
    // Holds every control transfer with this bRequest until releaseHeldRequest().
    void holdRequest(std::uint8_t request);
    void waitUntilHeld();
    void releaseHeldRequest();

    // Submits on the pipe are refused with `result`: the next `count` of them, or (beyond)
    // every one made while `most` transfers of the pipe are pending, as the system's memory limit
    // for transfers does. accept() lifts both.
    void refuseSubmits(unsigned pipeIndex, unsigned count, UsbResult result);
    void refuseSubmitsBeyond(unsigned pipeIndex, std::size_t most, UsbResult result = UsbResult::NoMemory);
    void acceptSubmits(unsigned pipeIndex);
    std::size_t refusedSubmits() const;
    // The most transfers of the pipe that were pending at one time.
    std::size_t mostPending(unsigned pipeIndex) const;

    std::vector<ControlCall> controlCalls() const;
    std::vector<ControlCall> callsFor(std::uint8_t request) const;
    void clearControlCalls();

    std::size_t pendingOn(unsigned pipeIndex) const;
    std::vector<std::size_t> pendingLengths(unsigned pipeIndex) const;
    // Completes the oldest pending transfer of the pipe; for IN pipes `data` is what arrived.
    bool completeOne(unsigned pipeIndex, UsbResult result, const std::vector<std::uint8_t>& data = {});
    // Completes bulk-out transfers successfully until none is pending.
    void completeAllOut(unsigned pipeIndex);
    std::vector<std::uint8_t> receivedOut() const;
    std::size_t cancelledCompletions() const;
    // Waits until the fake's thread has nothing left to complete.
    void waitForWorkerIdle();

    ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                  std::chrono::milliseconds timeout) override;
    std::uint16_t deviceRelease() const override { return release; }
    std::uint8_t ep0MaxPacketSize() const override { return ep0MaxPacket; }
    std::vector<PipeInfo> pipes() const override { return pipeTable; }
    UsbResult resetPipe(unsigned pipeIndex) override;
    UsbResult submitBulk(BulkTransfer& transfer) override;
    void cancelBulk(BulkTransfer& transfer) override;

private:
    struct Refusal {
        unsigned count = 0;
        std::optional<std::size_t> most;
        UsbResult result = UsbResult::NoMemory;
    };

    void workerLoop();
    void completeOut(BulkTransfer& transfer);
    std::size_t pendingLocked(unsigned pipeIndex) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint8_t, std::deque<ControlReply>> m_replies;
    UsbResult m_defaultResult = UsbResult::Success;
    std::vector<ControlCall> m_calls;
    std::optional<std::uint8_t> m_heldRequest;
    bool m_held = false;
    bool m_released = false;

    std::deque<BulkTransfer*> m_pending;
    std::deque<BulkTransfer*> m_workerQueue;
    bool m_workerBusy = false;
    bool m_autoCompleteOut = false;
    bool m_quit = false;
    std::size_t m_cancelled = 0;
    std::map<unsigned, Refusal> m_refusals;
    std::size_t m_refused = 0;
    std::map<unsigned, std::size_t> m_mostPending;
    // Bulk-out data as the device would see it: in submission order, whatever the completion order.
    std::uint64_t m_nextSequence = 0;
    std::map<const BulkTransfer*, std::uint64_t> m_sequence;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_receivedOut;
    std::thread m_worker;
};

} // namespace qvusb::test
