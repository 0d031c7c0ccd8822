// Bookkeeping shared by the play and record pipelines: a fixed set of bulk transfers for one
// pipe, the count in flight, and an abort that returns only after the back end has called back
// for every submitted transfer, so buffers are never freed or reused under a pending transfer.
#pragma once

#include "RingBuffer.h"
#include "UsbBackend.h"

#include <qvusb/QvUsbProtocol.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace qvusb {

class TransferPipeline : public BulkCompletionSink {
public:
    TransferPipeline(UsbBackend& backend, unsigned pipeIndex, std::size_t ringSize);
    ~TransferPipeline() override;
    TransferPipeline(const TransferPipeline&) = delete;
    TransferPipeline& operator=(const TransferPipeline&) = delete;

    bool isInstalled() const;
    std::size_t inFlight() const;
    // How many transfers the pipeline keeps in flight at most: all of them until the system
    // refuses one for lack of memory (the usbfs limit), then as many as it held at that moment,
    // until the next install.
    std::size_t transferLimit() const;
    // Submits the system refused, over the life of the pipeline.
    std::uint64_t submitRefusals() const { return m_refusals.load(std::memory_order_relaxed); }
    RingBuffer& ring() { return m_ring; }
    const RingBuffer& ring() const { return m_ring; }

    // Cancels everything in flight and waits for every completion; then empties the ring and
    // marks it uninstalled. Safe to call when nothing runs.
    void abortAndUninstall();

protected:
    struct Transfer : BulkTransfer {
        std::unique_ptr<std::uint8_t[]> storage;
        bool pending = false;
    };

    // Called with m_mutex held.
    void installLocked(std::size_t transferCount);
    Transfer* acquireLocked();
    void releaseLocked(Transfer& transfer);
    // On a refusal the transfer is released (its content stays as it was), the refusal counted
    // and, for lack of memory, the limit lowered to what is in flight.
    UsbResult submitLocked(Transfer& transfer);

    UsbBackend& m_backend;
    const unsigned m_pipeIndex;
    RingBuffer m_ring;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // in-flight count or ring content changed
    bool m_installed = false;
    bool m_running = false;
    bool m_stopping = false;
    std::size_t m_inFlight = 0;
    std::size_t m_limit = kQvMaxTransfersInFlight;
    std::atomic<std::uint64_t> m_refusals{0};
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    std::vector<Transfer*> m_idle;
};

} // namespace qvusb
