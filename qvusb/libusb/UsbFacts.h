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

// The devices the daemon reports and serves: one vendor id and the product ids it takes of it.
struct UsbDeviceMatch {
    std::uint16_t vendorId = 0;
    std::vector<std::uint16_t> productIds;
    bool matches(std::uint16_t deviceVendorId, std::uint16_t deviceProductId) const;
};

// The boards of the family and nothing else: the vendor id is shared with devices that are none
// of ours, which must keep their own drivers.
UsbDeviceMatch qvFamilyBoards();

// Whether a board that arrived but cannot be used is published as failed. Only one running its
// firmware is: one running its loader leaves the bus soon and comes back as another device, and
// its failure would stay behind as a board that is not there.
bool publishesUnusableBoard(std::uint16_t deviceRelease);

// libusb error codes (negative return values) and transfer status values.
UsbResult usbResultFromError(int error);
UsbResult usbResultFromTransferStatus(int status);

} // namespace qvusb
