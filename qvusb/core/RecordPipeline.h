// Record path: a fixed set of bulk-in transfers stays queued on pipe 2; each completion appends
// what actually arrived to the ring and goes straight back to the device.
#pragma once

#include "TransferPipeline.h"

#include <atomic>

namespace qvusb {

class RecordPipeline final : public TransferPipeline {
public:
    RecordPipeline(UsbBackend& backend, unsigned pipeIndex, std::size_t ringSize);
    ~RecordPipeline() override;

    // Installs the ring and queues the transfers; returns how many could be queued.
    std::size_t install();
    std::size_t read(std::uint8_t* out, std::size_t length);

    // Bytes of old record data dropped because the reader fell behind.
    std::uint64_t overflowBytes() const { return m_overflow.load(std::memory_order_relaxed); }

    void onBulkComplete(BulkTransfer& transfer) override;

private:
    std::atomic<std::uint64_t> m_overflow{0};
};

} // namespace qvusb
