// Vendor requests to the device, split into endpoint-0 sized pieces. The device firmware reads
// a piece with wValue 1 as the continuation of the previous one, so a long request must never go
// out as one control transfer.
#pragma once

#include "UsbBackend.h"

#include <qvusb/QvUsbProtocol.h>

namespace qvusb {

enum class VendorDirection { Out, In };

struct VendorResult {
    NtStatus status = STATUS_UNSUCCESSFUL;
    std::size_t transferred = 0;
    UsbResult usbResult = UsbResult::Success; // of the piece that failed, if one did
};

NtStatus statusFromUsbResult(UsbResult result);

class VendorRequester {
public:
    VendorRequester(UsbBackend& backend, std::chrono::milliseconds timeout);

    void setMaxPacketSize(std::uint16_t maxPacketSize) { m_maxPacket = maxPacketSize; }
    std::uint16_t maxPacketSize() const { return m_maxPacket; }

    // A length of 0 sends one transfer without data. An IN piece that comes back short ends the
    // request: the device has nothing more to give.
    VendorResult send(VendorDirection direction, std::uint8_t request, std::uint16_t value, std::uint8_t* data,
                      std::size_t length);

private:
    UsbBackend& m_backend;
    std::chrono::milliseconds m_timeout;
    std::uint16_t m_maxPacket = 64;
};

} // namespace qvusb
