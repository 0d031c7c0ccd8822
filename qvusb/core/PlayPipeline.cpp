#include "PlayPipeline.h"

#include <algorithm>
#include <qvusb/QvUsbProtocol.h>

namespace qvusb {

namespace {

// A refused transfer is retried at each step of a drain, even when nothing else happens.
constexpr std::chrono::milliseconds kDrainStep{100};

} // namespace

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
    const bool appended = m_ring.appendIfFits(data, length);
    // Also when the block does not fit: the ring may be full because the system refused the
    // transfers, and a writer that retries is what moves it on when nothing is in flight.
    pumpLocked();
    return appended;
}

void PlayPipeline::resetRing()
{
    std::lock_guard lock(m_mutex);
    m_ring.reset();
    m_changed.notify_all();
}

bool PlayPipeline::drainedLocked() const
{
    return m_ring.fill() < m_maxPacket;
}

bool PlayPipeline::drain(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pumpLocked();
        if (drainedLocked())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto step = std::min<std::chrono::steady_clock::duration>(kDrainStep, deadline - now);
        if (m_changed.wait_for(lock, step, [this] { return drainedLocked(); }))
            return true;
    }
}

std::size_t PlayPipeline::loadLocked(Transfer& transfer)
{
    const std::size_t available = std::min<std::size_t>(kQvBulkTransferSize, m_ring.fill());
    const std::size_t chunk = available / m_maxPacket * m_maxPacket;
    if (chunk == 0)
        return 0;
    // Only the pump takes from this ring, under m_mutex, so the whole chunk is there.
    transfer.length = m_ring.peek(transfer.buffer, chunk);
    return transfer.length;
}

void PlayPipeline::pumpLocked()
{
    while (m_running && !m_stopping && m_inFlight < m_limit) {
        Transfer* transfer = acquireLocked();
        if (transfer == nullptr)
            break;
        const std::size_t chunk = loadLocked(*transfer);
        if (chunk == 0) {
            releaseLocked(*transfer);
            break;
        }
        // Refused: the chunk stays at the front of the ring, so nothing behind it can overtake it.
        if (submitLocked(*transfer) != UsbResult::Success)
            break;
        m_ring.skip(chunk);
    }
    m_changed.notify_all();
}

void PlayPipeline::onBulkComplete(BulkTransfer& completed)
{
    auto& transfer = static_cast<Transfer&>(completed);
    const UsbResult result = transfer.result;
    std::lock_guard lock(m_mutex);
    transfer.pending = false;
    --m_inFlight;
    if (result != UsbResult::Success && result != UsbResult::Cancelled)
        m_errors.fetch_add(1, std::memory_order_relaxed);
    releaseLocked(transfer);
    // Also after a failed transfer: a failure is counted, it does not stop the stream.
    if (result != UsbResult::Cancelled)
        pumpLocked();
    m_changed.notify_all();
}

} // namespace qvusb
