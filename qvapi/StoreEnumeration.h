#pragma once

// The store side of board discovery: given what the device interfaces reported, bring the shared
// store up to date. The driver-backed enumeration collects the devices and hands them here.

#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qvapi {

class CQVDevices;

struct DiscoveredDevice {
    std::string path;                     // interface path as the system reports it
    std::uint8_t bus = kBusUsb;
    std::uint16_t productId = 0;          // USB product id or PCI device id
    int release = -1;                     // USB release low byte; -1 when it could not be read
    std::uint8_t boardInfo = 0;           // byte 1 of the board-information reply
    std::uint32_t ringSize = 0;           // bytes 8..11 of the board-information reply
    std::optional<std::int64_t> serialNumber;
    // When set, asked instead of `serialNumber`, and only for a board that gets new slots: the
    // device of a board in use belongs to its owner, whose EEPROM address and data requests a
    // read from here could split.
    std::function<std::optional<std::int64_t>()> readSerialNumber;
    _QVDEVICELOCATION location{};
};

// A device of the vendor seen on a USB port, whether or not its interface works.
struct PortDevice {
    // "USB\VID_vvvv&PID_pppp\<location>": the interface paths of the device contain it with "#"
    // for "\".
    std::string instanceId;
    std::uint16_t productId = 0;
    std::uint8_t hostController = 255; // 0..9, 255 = unknown
    std::uint8_t port = 0;             // port on the hub the device hangs on
};

// Marks, refreshes, adds and removes slots so that the store lists exactly the devices given,
// keeps the slots of boards in use and frees claims whose owner has gone. Then places the slots
// of every device in `ports` of a known model at its hub and port; a device with no slot gets an
// unlisted failed slot. Returns false when the store is not available.
QVAPI_API bool updateDeviceStore(CQVDevices& devices, std::span<const DiscoveredDevice> found,
                                 std::span<const PortDevice> ports = {});

// The display name of a failed slot: the model's first name and " (Failed!)", cut to the field.
QVAPI_API void failedDisplayName(const char* modelName, char (&field)[kDeviceNameLength]);

} // namespace qvapi
