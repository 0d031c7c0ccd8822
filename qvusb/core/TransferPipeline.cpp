#include "TransferPipeline.h"

#include <algorithm>
#include <qvusb/QvUsbProtocol.h>

namespace qvusb {

TransferPipeline::TransferPipeline(UsbBackend& backend, unsigned pipeIndex, std::size_t ringSize)
    : m_backend(backend), m_pipeIndex(pipeIndex), m_ring(ringSize)
{
}

// Derived pipelines abort in their own destructors, while their completion handler still exists.
TransferPipeline::~TransferPipeline() = default;

bool TransferPipeline::isInstalled() const
{
    std::lock_guard lock(m_mutex);
    return m_installed;
}

std::size_t TransferPipeline::inFlight() const
{
    std::lock_guard lock(m_mutex);
    return m_inFlight;
}

std::size_t TransferPipeline::transferLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_limit;
}

void TransferPipeline::installLocked(std::size_t transferCount)
{
    m_ring.reset();
    if (m_transfers.size() != transferCount) {
        m_idle.clear();
        m_transfers.clear();
        for (std::size_t i = 0; i < transferCount; ++i) {
            auto transfer = std::make_unique<Transfer>();
            transfer->storage = std::make_unique<std::uint8_t[]>(kQvBulkTransferSize);
            transfer->buffer = transfer->storage.get();
            transfer->pipeIndex = m_pipeIndex;
            transfer->sink = this;
            m_idle.push_back(transfer.get());
            m_transfers.push_back(std::move(transfer));
        }
    }
    m_limit = transferCount;
    m_installed = true;
    m_running = true;
    m_stopping = false;
}

TransferPipeline::Transfer* TransferPipeline::acquireLocked()
{
    if (m_idle.empty())
        return nullptr;
    Transfer* transfer = m_idle.back();
    m_idle.pop_back();
    return transfer;
}

void TransferPipeline::releaseLocked(Transfer& transfer)
{
    m_idle.push_back(&transfer);
}

UsbResult TransferPipeline::submitLocked(Transfer& transfer)
{
    transfer.actualLength = 0;
    transfer.result = UsbResult::Success;
    transfer.pending = true;
    ++m_inFlight;
    const UsbResult result = m_backend.submitBulk(transfer);
    if (result == UsbResult::Success)
        return result;
    transfer.pending = false;
    --m_inFlight;
    releaseLocked(transfer);
    m_refusals.fetch_add(1, std::memory_order_relaxed);
    // The system holds what is in flight and no more; asking again at every completion for the
    // same number would only be refused again. With nothing in flight one transfer stays allowed.
    if (result == UsbResult::NoMemory && m_inFlight > 0)
        m_limit = std::min(m_limit, m_inFlight);
    return result;
}

void TransferPipeline::abortAndUninstall()
{
    std::vector<Transfer*> pending;
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_stopping = true;
        for (auto& transfer : m_transfers)
            if (transfer->pending)
                pending.push_back(transfer.get());
    }
    // Cancelled outside the lock: a back end may call back from inside cancelBulk.
    for (Transfer* transfer : pending)
        m_backend.cancelBulk(*transfer);

    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_inFlight == 0; });
    m_ring.reset();
    m_installed = false;
}

} // namespace qvusb
