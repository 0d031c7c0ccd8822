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

// Marks, refreshes, adds and removes slots so that the store lists exactly the devices given,
// keeps the slots of boards in use and frees claims whose owner has gone. Returns false when the
// store is not available.
QVAPI_API bool updateDeviceStore(CQVDevices& devices, std::span<const DiscoveredDevice> found);

} // namespace qvapi
