// Play path: control-code writes fill the ring, the pump moves whole packets of pipe 1 from the
// ring into bulk-out transfers, and each completion pumps again. Bytes leave the ring only once
// a transfer carrying them has been accepted by the system, so a refused submit loses nothing:
// the bytes stay first in line and go with the next pump (the next completion, write or drain
// step), in their order.
#pragma once

#include "TransferPipeline.h"

#include <atomic>
#include <chrono>

namespace qvusb {

class PlayPipeline final : public TransferPipeline {
public:
    PlayPipeline(UsbBackend& backend, unsigned pipeIndex, std::uint16_t maxPacketSize, std::size_t ringSize);
    ~PlayPipeline() override;

    void install();
    // False (nothing queued) when not installed or when the block does not fit into the free space.
    bool write(const std::uint8_t* data, std::size_t length);
    void resetRing();
    // Pumps and waits, in steps, until the ring holds less than one packet or the limit passes;
    // true when drained.
    bool drain(std::chrono::milliseconds limit);

    // Transfers the device failed; their bytes are lost.
    std::uint64_t transferErrors() const { return m_errors.load(std::memory_order_relaxed); }

    void onBulkComplete(BulkTransfer& transfer) override;

private:
    void pumpLocked();
    // Copies the next whole-packet chunk into the transfer without taking it from the ring and
    // returns its length; 0 when the ring holds no full packet.
    std::size_t loadLocked(Transfer& transfer);
    bool drainedLocked() const;

    const std::size_t m_maxPacket;
    std::atomic<std::uint64_t> m_errors{0};
};

} // namespace qvusb
