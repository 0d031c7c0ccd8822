#include "RecordPipeline.h"

#include <algorithm>
#include <cstring>
#include <qvusb/QvUsbProtocol.h>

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
    std::size_t queued = 0;
    while (Transfer* transfer = acquireLocked()) {
        std::memset(transfer->buffer, 0, kQvBulkTransferSize);
        transfer->length = kQvBulkTransferSize;
        if (!submitLocked(*transfer))
            break;
        ++queued;
    }
    return queued;
}

std::size_t RecordPipeline::read(std::uint8_t* out, std::size_t length)
{
    return m_ring.take(out, length);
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
    }
    if (transfer.result == UsbResult::Success && m_running && !m_stopping) {
        std::memset(transfer.buffer, 0, kQvBulkTransferSize);
        transfer.length = kQvBulkTransferSize;
        submitLocked(transfer);
    } else {
        releaseLocked(transfer);
    }
    m_changed.notify_all();
}

} // namespace qvusb
