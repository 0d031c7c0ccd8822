#include "PlayPipeline.h"

#include <algorithm>
#include <qvusb/QvUsbProtocol.h>

namespace qvusb {

PlayPipeline::PlayPipeline(UsbBackend& backend, unsigned pipeIndex, std::uint16_t maxPacketSize, std::size_t ringSize)
    : TransferPipeline(backend, pipeIndex, ringSize), m_maxPacket(std::max<std::size_t>(maxPacketSize, 1))
{
}

PlayPipeline::~PlayPipeline()
{
    abortAndUninstall();
}

void PlayPipeline::install()
{
    std::lock_guard lock(m_mutex);
    installLocked(kQvMaxTransfersInFlight);
}

bool PlayPipeline::write(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    if (!m_installed || !m_running)
        return false;
    // Check and append in one hold of the ring lock, so a second writer cannot overwrite data
    // that is still waiting to be sent.
    if (!m_ring.appendIfFits(data, length))
        return false;
    pumpLocked();
    return true;
}

void PlayPipeline::resetRing()
{
    std::lock_guard lock(m_mutex);
    m_ring.reset();
    m_changed.notify_all();
}

bool PlayPipeline::drain(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    pumpLocked();
    return m_changed.wait_for(lock, limit, [this] { return m_ring.fill() < m_maxPacket; });
}

bool PlayPipeline::refillLocked(Transfer& transfer)
{
    const std::size_t available = std::min<std::size_t>(kQvBulkTransferSize, m_ring.fill());
    const std::size_t chunk = available / m_maxPacket * m_maxPacket;
    if (chunk == 0)
        return false;
    // Only the pump and completions take from this ring, and both hold m_mutex, so the whole
    // chunk is there.
    transfer.length = m_ring.take(transfer.buffer, chunk);
    return transfer.length > 0;
}

void PlayPipeline::pumpLocked()
{
    while (m_running && !m_stopping && m_inFlight < kQvMaxTransfersInFlight) {
        Transfer* transfer = acquireLocked();
        if (transfer == nullptr)
            break;
        if (!refillLocked(*transfer)) {
            releaseLocked(*transfer);
            break;
        }
        if (!submitLocked(*transfer)) {
            // The chunk is lost; count it like a failed transfer and let the next write retry.
            m_errors.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    m_changed.notify_all();
}

void PlayPipeline::onBulkComplete(BulkTransfer& completed)
{
    auto& transfer = static_cast<Transfer&>(completed);
    std::lock_guard lock(m_mutex);
    transfer.pending = false;
    --m_inFlight;
    if (transfer.result != UsbResult::Success && transfer.result != UsbResult::Cancelled)
        m_errors.fetch_add(1, std::memory_order_relaxed);

    if (transfer.result == UsbResult::Success && m_running && !m_stopping && refillLocked(transfer)) {
        if (!submitLocked(transfer))
            m_errors.fetch_add(1, std::memory_order_relaxed);
    } else {
        releaseLocked(transfer);
    }
    m_changed.notify_all();
}

} // namespace qvusb
