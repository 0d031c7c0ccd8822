/*
 * Reads one device's streaming counters over a connection of its own and reports any failure
 * through the board's shared last-error text.
 */
#include "qvapi/DriverCounterReader.h"

#include "qvapi/Board.h"
#include "qvapi/Device.h"

#include <string>

namespace qvapi {

BOOL readDriverCounters(const char* devicePath, qvusb::QvDriverCounters* counters)
{
    if (devicePath == nullptr || counters == nullptr) {
        CQVBoard::SetErrorMessage("The driver counters need a device path and a record to fill.");
        return FALSE;
    }
    CDevice device;
    // Open's outcome is not tested here; the IoControl below decides, and its failure message adds
    // openError when that is set.
    device.Open(devicePath);
    std::uint8_t bytes[sizeof(qvusb::QvDriverCounters)] = {};
    // Goes in as the buffer's capacity; the length check below reads it back as the number of
    // bytes the driver answered.
    std::uint32_t returned = sizeof(bytes);
    if (!device.IoControl(qvusb::IOCTL_QV_GET_DRIVER_COUNTERS, nullptr, 0, bytes, &returned)) {
        std::string text = std::string("The driver counters of ") + devicePath + " cannot be read";
        if (!device.openError().empty())
            text += ": " + device.openError();
        CQVBoard::SetErrorMessage((text + ".").c_str());
        return FALSE;
    }
    // A short answer is refused rather than decoding the zeroed tail of the buffer as counters.
    if (returned < sizeof(bytes)) {
        CQVBoard::SetErrorMessage(
            (std::string("The driver answered with too few bytes for its counters of ") + devicePath + ".").c_str());
        return FALSE;
    }
    *counters = qvusb::decodeDriverCounters(bytes);
    return TRUE;
}

} // namespace qvapi
