// The driver's USB back end on libusb-1.0 for one opened board: endpoint-0 control transfers
// with a time limit, asynchronous bulk transfers whose completions arrive on the monitor's event
// thread, and the descriptor facts read once at open.
#pragma once

#include "UsbBackend.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace qvusb {

class LibusbBackend final : public UsbBackend {
public:
    enum class OpenResult { Opened, AccessDenied, Failed };

    // Opens the board, selects its first configuration unless it is already active (selecting
    // it again would reset the device) and claims interface 0. On failure `reason` says why.
    static OpenResult open(libusb_device* device, std::unique_ptr<LibusbBackend>& backend, std::string& reason);

    // Cancels what is still in flight and waits for every callback (the event thread must still
    // run), then releases the interface and closes the handle.
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                  std::chrono::milliseconds timeout) override;
    std::uint16_t deviceRelease() const override { return m_release; }
    std::uint8_t ep0MaxPacketSize() const override { return m_ep0MaxPacket; }
    std::vector<PipeInfo> pipes() const override { return m_pipes; }
    UsbResult resetPipe(unsigned pipeIndex) override;
    UsbResult submitBulk(BulkTransfer& transfer) override;
    void cancelBulk(BulkTransfer& transfer) override;

private:
    struct InFlight {
        LibusbBackend* backend = nullptr;
        BulkTransfer* transfer = nullptr;
        libusb_transfer* usb = nullptr;
    };

    LibusbBackend(libusb_device_handle* handle, std::uint16_t release, std::uint8_t ep0MaxPacket,
                  std::vector<PipeInfo> pipes);
    static void transferDone(libusb_transfer* usb);
    void complete(InFlight& inFlight);

    libusb_device_handle* const m_handle;
    const std::uint16_t m_release;
    const std::uint8_t m_ep0MaxPacket;
    const std::vector<PipeInfo> m_pipes;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<BulkTransfer*, std::unique_ptr<InFlight>> m_inFlight;
    unsigned m_delivering = 0; // completions being handed to their sink
};

} // namespace qvusb
