// What the libusb back end derives from the bus and the descriptors, kept apart from libusb
// itself so it can be checked without hardware: the device path a board is served under, the
// pipe table of its first interface and the meaning of libusb's error and status codes.
#pragma once

#include "UsbBackend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvusb {

// "\\?\USB#VID_vvvv&PID_pppp#<bus>-<port>.<port>...#{GUID}": the position on the bus is the
// identity of a board, as the port path stays the same when the board is plugged in again.
std::string usbDevicePath(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t bus,
                          const std::vector<std::uint8_t>& portPath);

struct EndpointFacts {
    std::uint8_t address = 0;    // bEndpointAddress
    std::uint8_t attributes = 0; // bmAttributes
    std::uint16_t maxPacketSize = 0;
};

// One pipe per endpoint, in descriptor order.
std::vector<PipeInfo> pipesFromEndpoints(const std::vector<EndpointFacts>& endpoints);

// libusb error codes (negative return values) and transfer status values.
UsbResult usbResultFromError(int error);
UsbResult usbResultFromTransferStatus(int status);

} // namespace qvusb
