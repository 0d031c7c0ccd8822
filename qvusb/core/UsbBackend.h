// What the driver core needs from a USB stack: endpoint-0 control transfers with a time limit,
// asynchronous bulk transfers that always call back (also when cancelled), and the descriptor
// facts the driver uses. The libusb back end and the device emulator implement it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvusb {

enum class UsbResult {
    Success,
    Timeout,
    Stall,
    NoDevice,
    Cancelled,
    Overflow,
    NoMemory,
    Error,
};

struct ControlResult {
    UsbResult result = UsbResult::Error;
    std::size_t transferred = 0;
};

enum class PipeType { Control, Isochronous, Bulk, Interrupt };

struct PipeInfo {
    PipeType type = PipeType::Bulk;
    bool directionIn = false;
    std::uint8_t endpointAddress = 0;
    std::uint16_t maxPacketSize = 0;
};

struct BulkTransfer;

class BulkCompletionSink {
public:
    virtual ~BulkCompletionSink() = default;
    // Called once per submitted transfer, on any thread. The transfer may be freed by its owner
    // as soon as this returns, so the back end must not touch it afterwards.
    virtual void onBulkComplete(BulkTransfer& transfer) = 0;
};

// One bulk request, owned by the driver; the back end only borrows it between submit and the
// completion call.
struct BulkTransfer {
    unsigned pipeIndex = 0;
    std::uint8_t* buffer = nullptr;
    std::size_t length = 0;
    std::size_t actualLength = 0;
    UsbResult result = UsbResult::Success;
    BulkCompletionSink* sink = nullptr;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    // One control transfer on endpoint 0; a zero timeout is never passed.
    virtual ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                          std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                          std::chrono::milliseconds timeout) = 0;

    virtual std::uint16_t deviceRelease() const = 0; // bcdDevice
    virtual std::uint8_t ep0MaxPacketSize() const = 0;
    virtual std::vector<PipeInfo> pipes() const = 0; // the first interface, in descriptor order

    virtual UsbResult resetPipe(unsigned pipeIndex) = 0;

    // Queues the transfer. Must not call the sink from inside this call; on an error result the
    // transfer was not queued and no completion follows.
    virtual UsbResult submitBulk(BulkTransfer& transfer) = 0;
    // Asks for an early completion (result Cancelled). The completion still arrives, possibly
    // after this returns; cancelling a transfer that already completed is harmless.
    virtual void cancelBulk(BulkTransfer& transfer) = 0;
};

} // namespace qvusb
