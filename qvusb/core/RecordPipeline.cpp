#include "RecordPipeline.h"

#include "VendorRequest.h"

#include <algorithm>
#include <cstring>

namespace qvusb {

RecordPipeline::RecordPipeline(UsbBackend& backend, unsigned pipeIndex, std::size_t ringSize)
    : TransferPipeline(backend, pipeIndex, ringSize)
{
}

RecordPipeline::~RecordPipeline()
{
    abortAndUninstall();
}

std::size_t RecordPipeline::install()
{
    std::lock_guard lock(m_mutex);
    installLocked(kQvMaxTransfersInFlight);
    m_waiting = kQvMaxTransfersInFlight;
    m_halted = false;
    m_lastFailure = UsbResult::Success;
    queueWaitingLocked();
    // What could not be queued now is not asked for later: the capture runs with what it has.
    m_waiting = 0;
    return m_inFlight;
}

UsbResult RecordPipeline::lastFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void RecordPipeline::queueWaitingLocked()
{
    while (m_waiting > 0 && m_running && !m_stopping && m_inFlight < m_limit) {
        Transfer* transfer = acquireLocked();
        if (transfer == nullptr)
            break;
        std::memset(transfer->buffer, 0, kQvBulkTransferSize);
        transfer->length = kQvBulkTransferSize;
        const UsbResult result = submitLocked(*transfer);
        if (result != UsbResult::Success) {
            m_lastFailure = result;
            // A device that has left takes nothing any more; asking at every read would only
            // count refusals.
            if (result == UsbResult::NoDevice)
                m_waiting = 0;
            break;
        }
        --m_waiting;
        m_halted = false;
    }
    // A lowered limit leaves no room for some of the waiting ones; they are not asked for again.
    m_waiting = std::min(m_waiting, m_limit > m_inFlight ? m_limit - m_inFlight : 0);
}

bool RecordPipeline::haltedLocked()
{
    if (!m_installed || !m_running || m_stopping || m_inFlight > 0)
        return false;
    if (!m_halted) {
        m_halted = true;
        m_stalls.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

NtStatus RecordPipeline::read(std::uint8_t* out, std::size_t length, std::size_t& count)
{
    std::lock_guard lock(m_mutex);
    // A read is the one thing that still happens when no transfer comes back.
    queueWaitingLocked();
    count = m_ring.take(out, length);
    if (count == 0 && haltedLocked()) {
        const NtStatus status = statusFromUsbResult(m_lastFailure);
        return ntSuccess(status) ? STATUS_UNSUCCESSFUL : status;
    }
    return STATUS_SUCCESS;
}

void RecordPipeline::onBulkComplete(BulkTransfer& completed)
{
    auto& transfer = static_cast<Transfer&>(completed);
    std::lock_guard lock(m_mutex);
    transfer.pending = false;
    --m_inFlight;
    if (transfer.result == UsbResult::Success) {
        // A short transfer carries only actualLength bytes of stream; the rest of the buffer is
        // not data. Overflow drops whole transfers so reads stay on the 64 KiB grid.
        const std::size_t arrived = std::min(transfer.actualLength, transfer.length);
        const std::size_t dropped = m_ring.appendOverwriting(transfer.buffer, arrived, kQvBulkTransferSize);
        m_overflow.fetch_add(dropped, std::memory_order_relaxed);
    } else if (transfer.result != UsbResult::Cancelled) {
        m_errors.fetch_add(1, std::memory_order_relaxed);
        m_lastFailure = transfer.result;
    }
    const bool again = transfer.result == UsbResult::Success && m_running && !m_stopping;
    releaseLocked(transfer);
    if (again)
        ++m_waiting;
    queueWaitingLocked();
    haltedLocked();
    m_changed.notify_all();
}

} // namespace qvusb
