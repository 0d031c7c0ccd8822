/*
 * Converts bus positions, descriptor fields and libusb codes into the driver's own terms: the
 * device path string, the pipe table, the board match, the release check and the result codes.
 */
#include "UsbFacts.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <libusb.h>

namespace qvusb {

std::string usbDevicePath(std::uint16_t vendorId, std::uint16_t productId, std::uint8_t bus,
                          const std::vector<std::uint8_t>& portPath)
{
    char ids[32];
    // Four uppercase hex digits each, so vendor 0x1D50 and product 0x8031 give VID_1D50&PID_8031.
    std::snprintf(ids, sizeof(ids), "VID_%04X&PID_%04X", vendorId, productId);
    std::string location = std::to_string(bus) + "-";
    // Ports are joined with dots after the bus, so bus 3 with ports {1, 4, 2} gives 3-1.4.2.
    for (std::size_t i = 0; i < portPath.size(); ++i) {
        if (i > 0)
            location += '.';
        location += std::to_string(portPath[i]);
    }
    // A root hub has no port path; it is no board of ours, but keep the name well formed.
    if (portPath.empty())
        location += '0';
    return std::string("\\\\?\\USB#") + ids + "#" + location + "#" + kQvDeviceInterfaceGuid;
}

std::vector<PipeInfo> pipesFromEndpoints(const std::vector<EndpointFacts>& endpoints)
{
    std::vector<PipeInfo> pipes;
    pipes.reserve(endpoints.size());
    for (const EndpointFacts& endpoint : endpoints) {
        PipeInfo pipe;
        // The low two bits of bmAttributes pick the type; the only value left for the default
        // branch is interrupt.
        switch (endpoint.attributes & LIBUSB_TRANSFER_TYPE_MASK) {
        case LIBUSB_ENDPOINT_TRANSFER_TYPE_CONTROL:
            pipe.type = PipeType::Control;
            break;
        case LIBUSB_ENDPOINT_TRANSFER_TYPE_ISOCHRONOUS:
            pipe.type = PipeType::Isochronous;
            break;
        case LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK:
            pipe.type = PipeType::Bulk;
            break;
        default:
            pipe.type = PipeType::Interrupt;
            break;
        }
        // Bit 7 of the address gives the direction, so 0x86 is IN and 0x02 is OUT.
        pipe.directionIn = (endpoint.address & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
        pipe.endpointAddress = endpoint.address;
        // Bits 11..12 carry the extra transactions of high-bandwidth endpoints, not the size.
        pipe.maxPacketSize = static_cast<std::uint16_t>(endpoint.maxPacketSize & 0x07FF);
        pipes.push_back(pipe);
    }
    return pipes;
}

bool UsbDeviceMatch::matches(std::uint16_t deviceVendorId, std::uint16_t deviceProductId) const
{
    // Both ids must match, so an empty product list matches nothing.
    return deviceVendorId == vendorId &&
           std::find(productIds.begin(), productIds.end(), deviceProductId) != productIds.end();
}

UsbDeviceMatch qvFamilyBoards()
{
    return {kQvUsbVendorId, std::vector<std::uint16_t>(std::begin(kQvUsbProductIds), std::end(kQvUsbProductIds))};
}

bool publishesUnusableBoard(std::uint16_t deviceRelease)
{
    return deviceRelease == kReleaseFirmware;
}

UsbResult usbResultFromError(int error)
{
    // Non-negative returns are successes, byte counts included; 5 gives Success.
    if (error >= 0)
        return UsbResult::Success;
    switch (error) {
    case LIBUSB_ERROR_TIMEOUT:
        return UsbResult::Timeout;
    case LIBUSB_ERROR_PIPE:
        return UsbResult::Stall;
    case LIBUSB_ERROR_NO_DEVICE:
        return UsbResult::NoDevice;
    case LIBUSB_ERROR_OVERFLOW:
        return UsbResult::Overflow;
    case LIBUSB_ERROR_NO_MEM:
        return UsbResult::NoMemory;
    case LIBUSB_ERROR_INTERRUPTED:
        // An interrupted call is reported as Cancelled.
        return UsbResult::Cancelled;
    default:
        // Any other code, such as an I/O or access error, becomes the generic Error.
        return UsbResult::Error;
    }
}

UsbResult usbResultFromTransferStatus(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return UsbResult::Success;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return UsbResult::Timeout;
    case LIBUSB_TRANSFER_CANCELLED:
        return UsbResult::Cancelled;
    case LIBUSB_TRANSFER_STALL:
        return UsbResult::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return UsbResult::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
        return UsbResult::Overflow;
    // LIBUSB_TRANSFER_ERROR and any unlisted status become Error.
    default:
        return UsbResult::Error;
    }
}

} // namespace qvusb
