// Record path: a set of bulk-in transfers stays queued on pipe 2; each completion appends what
// actually arrived to the ring and goes back to the device.
//
// A transfer the system refuses to queue is not given up: it waits and is queued again at the
// next completion or read, unless the device has left. A transfer the device fails is dropped.
// When nothing is in flight any more and nothing can be queued, the capture has come to a halt:
// no byte will arrive, and once the ring is drained a read says so with the status of the last
// failure instead of returning nothing for ever. Reads never wait.
#pragma once

#include "TransferPipeline.h"

#include <atomic>
#include <qvusb/QvUsbProtocol.h>

namespace qvusb {

class RecordPipeline final : public TransferPipeline {
public:
    RecordPipeline(UsbBackend& backend, unsigned pipeIndex, std::size_t ringSize);
    ~RecordPipeline() override;

    // Installs the ring and queues the transfers; returns how many could be queued. With none
    // queued, lastFailure() says why.
    std::size_t install();
    // Takes up to `length` bytes into `out` and sets `count`. Success, also with nothing to give,
    // unless the capture has halted and the ring is empty.
    NtStatus read(std::uint8_t* out, std::size_t length, std::size_t& count);

    // Bytes of old record data dropped because the reader fell behind.
    std::uint64_t overflowBytes() const { return m_overflow.load(std::memory_order_relaxed); }
    // Transfers the device failed.
    std::uint64_t transferErrors() const { return m_errors.load(std::memory_order_relaxed); }
    // Captures that came to a halt.
    std::uint32_t stalls() const { return m_stalls.load(std::memory_order_relaxed); }
    UsbResult lastFailure() const;

    void onBulkComplete(BulkTransfer& transfer) override;

private:
    // Queues waiting transfers while the limit allows; stops at the first refusal.
    void queueWaitingLocked();
    // Notes a halt when nothing is in flight and nothing waits that could still be queued.
    bool haltedLocked();

    std::size_t m_waiting = 0; // transfers to queue again, within the limit
    bool m_halted = false;
    UsbResult m_lastFailure = UsbResult::Success;
    std::atomic<std::uint64_t> m_overflow{0};
    std::atomic<std::uint64_t> m_errors{0};
    std::atomic<std::uint32_t> m_stalls{0};
};

} // namespace qvusb
