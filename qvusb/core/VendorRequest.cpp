/*
 * Maps back-end results to NT status codes and sends vendor control requests on endpoint 0 in
 * pieces no larger than its packet size. A failed piece ends the request at once with its status
 * and USB result, and a short IN piece ends it with what arrived so far.
 */
#include "VendorRequest.h"

#include <algorithm>

namespace qvusb {

NtStatus statusFromUsbResult(UsbResult result)
{
    switch (result) {
    case UsbResult::Success:
        return STATUS_SUCCESS;
    case UsbResult::Timeout:
        return STATUS_IO_TIMEOUT;
    case UsbResult::NoDevice:
        return STATUS_DEVICE_REMOVED;
    case UsbResult::NoMemory:
        return STATUS_NO_MEMORY;
    case UsbResult::Stall:
    case UsbResult::Cancelled:
    case UsbResult::Overflow:
    case UsbResult::Error:
        break;
    }
    return STATUS_UNSUCCESSFUL;
}

// A zero or negative timeout becomes 1 ms, because the back end is never passed a zero timeout.
VendorRequester::VendorRequester(UsbBackend& backend, std::chrono::milliseconds timeout)
    : m_backend(backend), m_timeout(timeout.count() > 0 ? timeout : std::chrono::milliseconds(1))
{
}

VendorResult VendorRequester::send(VendorDirection direction, std::uint8_t request, std::uint16_t value,
                                   std::uint8_t* data, std::size_t length)
{
    const std::uint8_t requestType = direction == VendorDirection::In ? kVendorRequestIn : kVendorRequestOut;
    // The floor of 1 keeps a packet size of 0 from producing zero-sized pieces that never advance
    // the offset. For example, 150 bytes with a limit of 64 go out as pieces of 64, 64 and 22.
    const std::size_t pieceLimit = std::max<std::uint16_t>(m_maxPacket, 1);
    VendorResult outcome{STATUS_SUCCESS, 0};
    std::size_t offset = 0;
    do {
        const std::size_t piece = std::min(pieceLimit, length - offset);
        // Only a zero value is replaced on later pieces. With value 0 the pieces carry 0, 1, 1; a
        // nonzero value is repeated on every piece.
        const std::uint16_t pieceValue = (offset == 0 || value != 0) ? value : std::uint16_t{1};
        const ControlResult r =
            m_backend.controlTransfer(requestType, request, pieceValue, 0, piece > 0 ? data + offset : nullptr,
                                      static_cast<std::uint16_t>(piece), m_timeout);
        if (r.result != UsbResult::Success) {
            outcome.status = statusFromUsbResult(r.result);
            outcome.usbResult = r.result;
            return outcome;
        }
        // The count is clamped to the piece, so a back end that reports more than it was given
        // cannot inflate the total.
        const std::size_t moved = std::min(r.transferred, piece);
        outcome.transferred += moved;
        offset += piece;
        if (direction == VendorDirection::In && moved < piece)
            break;
    } while (offset < length);
    return outcome;
}

} // namespace qvusb
