/*
 * Opens a USB device through libusb and carries its control and bulk transfers. open reads the
 * device descriptor, opens a handle, gathers the endpoints of interface 0's first alternate
 * setting, makes the first configuration active, claims interface 0 and builds the backend with
 * pipes derived from those endpoints. Bulk transfers run asynchronously: each is recorded in
 * m_inFlight, keyed by its BulkTransfer, until libusb calls transferDone, which passes it to
 * complete. The mutex and the m_delivering count let the destructor cancel everything and wait
 * until each callback has finished delivering to its sink.
 */
#include "LibusbBackend.h"

#include "UsbFacts.h"

#include <algorithm>
#include <climits>
#include <libusb.h>

namespace qvusb {

LibusbBackend::OpenResult LibusbBackend::open(libusb_device* device, std::unique_ptr<LibusbBackend>& backend,
                                              std::string& reason)
{
    libusb_device_descriptor descriptor{};
    int result = libusb_get_device_descriptor(device, &descriptor);
    if (result < 0) {
        reason = std::string("no device descriptor: ") + libusb_error_name(result);
        return OpenResult::Failed;
    }
    libusb_device_handle* handle = nullptr;
    result = libusb_open(device, &handle);
    if (result == LIBUSB_ERROR_ACCESS) {
        reason = "access denied";
        return OpenResult::AccessDenied;
    }
    if (result < 0) {
        reason = std::string("cannot open: ") + libusb_error_name(result);
        return OpenResult::Failed;
    }
    // Every failure after libusb_open goes through here, so the handle is closed on each of those
    // paths; an access error keeps its own result so the caller can tell permissions from other
    // faults.
    const auto fail = [&](const char* what, int error) {
        reason = std::string(what) + ": " + libusb_error_name(error);
        libusb_close(handle);
        return error == LIBUSB_ERROR_ACCESS ? OpenResult::AccessDenied : OpenResult::Failed;
    };
    // A kernel driver bound to the interface would keep the claim from succeeding.
    libusb_set_auto_detach_kernel_driver(handle, 1);

    libusb_config_descriptor* config = nullptr;
    result = libusb_get_config_descriptor(device, 0, &config);
    if (result < 0)
        return fail("no configuration descriptor", result);
    // Only the first alternate setting of interface 0 is read; a configuration without interfaces
    // leaves the list empty and pipesFromEndpoints receives nothing.
    std::vector<EndpointFacts> endpoints;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
        for (int i = 0; i < interface.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = interface.endpoint[i];
            endpoints.push_back({endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
        }
    }
    // Copied out before the free below, since `config` is not usable after it.
    const int wanted = config->bConfigurationValue;
    libusb_free_config_descriptor(config);

    int active = 0;
    result = libusb_get_configuration(handle, &active);
    if (result < 0)
        return fail("cannot read the configuration", result);
    // The configuration is switched only when the active one differs, so a device already in it is
    // left alone.
    if (active != wanted) {
        result = libusb_set_configuration(handle, wanted);
        if (result < 0)
            return fail("cannot select the configuration", result);
    }
    result = libusb_claim_interface(handle, 0);
    if (result < 0)
        return fail("cannot claim interface 0", result);

    backend.reset(new LibusbBackend(handle, descriptor.bcdDevice, descriptor.bMaxPacketSize0,
                                    pipesFromEndpoints(endpoints)));
    return OpenResult::Opened;
}

LibusbBackend::LibusbBackend(libusb_device_handle* handle, std::uint16_t release, std::uint8_t ep0MaxPacket,
                             std::vector<PipeInfo> pipes)
    : m_handle(handle), m_release(release), m_ep0MaxPacket(ep0MaxPacket), m_pipes(std::move(pipes))
{
}

LibusbBackend::~LibusbBackend()
{
    {
        // The records are walked under the lock, and complete takes the same lock before erasing,
        // so no entry disappears during the loop; wait releases the lock while callbacks run.
        std::unique_lock lock(m_mutex);
        for (auto& [transfer, inFlight] : m_inFlight)
            libusb_cancel_transfer(inFlight->usb);
        // Every cancelled transfer still calls back; its buffer is the driver's until then.
        m_idle.wait(lock, [this] { return m_inFlight.empty() && m_delivering == 0; });
    }
    // Only reached once no transfer is recorded and no completion is still delivering, so nothing
    // uses the handle after it closes.
    libusb_release_interface(m_handle, 0);
    libusb_close(m_handle);
}

ControlResult LibusbBackend::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                             std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                             std::chrono::milliseconds timeout)
{
    // libusb reads a timeout of 0 as "wait for ever".
    const auto limit = static_cast<unsigned>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, UINT_MAX));
    // A negative result is a libusb error code; otherwise it is the number of bytes moved.
    const int result = libusb_control_transfer(m_handle, requestType, request, value, index, data, length, limit);
    if (result < 0)
        return {usbResultFromError(result), 0};
    return {UsbResult::Success, static_cast<std::size_t>(result)};
}

UsbResult LibusbBackend::resetPipe(unsigned pipeIndex)
{
    if (pipeIndex >= m_pipes.size())
        return UsbResult::Error;
    return usbResultFromError(libusb_clear_halt(m_handle, m_pipes[pipeIndex].endpointAddress));
}

UsbResult LibusbBackend::submitBulk(BulkTransfer& transfer)
{
    // libusb takes the length as an int, so longer transfers are refused here rather than
    // truncated.
    if (transfer.pipeIndex >= m_pipes.size() || m_pipes[transfer.pipeIndex].type != PipeType::Bulk ||
        transfer.sink == nullptr || transfer.length > static_cast<std::size_t>(INT_MAX) ||
        (transfer.buffer == nullptr && transfer.length > 0))
        return UsbResult::Error;
    libusb_transfer* usb = libusb_alloc_transfer(0);
    if (usb == nullptr)
        return UsbResult::NoMemory;
    // The record owns this InFlight; its raw pointer is the user data that transferDone reads
    // back.
    auto inFlight = std::make_unique<InFlight>(InFlight{this, &transfer, usb});
    libusb_fill_bulk_transfer(usb, m_handle, m_pipes[transfer.pipeIndex].endpointAddress, transfer.buffer,
                              static_cast<int>(transfer.length), &LibusbBackend::transferDone, inFlight.get(), 0);
    transfer.actualLength = 0;
    std::lock_guard lock(m_mutex);
    // Submitted under the lock: the callback cannot run before the transfer is on record.
    const int result = libusb_submit_transfer(usb);
    // On failure the InFlight is destroyed on return and the transfer never enters the record, so
    // no callback will come for it.
    if (result < 0) {
        libusb_free_transfer(usb);
        return usbResultFromError(result);
    }
    m_inFlight[&transfer] = std::move(inFlight);
    return UsbResult::Success;
}

void LibusbBackend::cancelBulk(BulkTransfer& transfer)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_inFlight.find(&transfer);
    // A transfer no longer on record has completed or is completing: nothing to cancel.
    if (found != m_inFlight.end())
        libusb_cancel_transfer(found->second->usb);
}

void LibusbBackend::transferDone(libusb_transfer* usb)
{
    auto* inFlight = static_cast<InFlight*>(usb->user_data);
    inFlight->backend->complete(*inFlight);
}

void LibusbBackend::complete(InFlight& inFlight)
{
    BulkTransfer& transfer = *inFlight.transfer;
    libusb_transfer* usb = inFlight.usb;
    transfer.result = usbResultFromTransferStatus(usb->status);
    // The reported length is held within the buffer: for a 512-byte transfer, a reported 600
    // becomes 512 and a negative value becomes 0.
    transfer.actualLength = static_cast<std::size_t>(std::clamp(usb->actual_length, 0, static_cast<int>(transfer.length)));
    {
        // Off the record before the libusb transfer is freed, so that a cancel never reaches it.
        std::lock_guard lock(m_mutex);
        m_inFlight.erase(&transfer); // frees `inFlight`
        // Counts completions that have left the record but whose sink has not yet returned; the
        // destructor waits for this to fall to zero as well.
        ++m_delivering;
    }
    libusb_free_transfer(usb);
    // The sink may free the transfer as soon as it returns.
    transfer.sink->onBulkComplete(transfer);
    std::lock_guard lock(m_mutex);
    // Notifies only when the last delivery ends with nothing in flight, the same condition the
    // destructor waits on.
    if (--m_delivering == 0 && m_inFlight.empty())
        m_idle.notify_all();
}

} // namespace qvusb
