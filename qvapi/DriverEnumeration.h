#pragma once

// Board discovery through the driver: every device the driver serves has a socket in its runtime
// directory, named after the device path; a device the driver saw but could not open leaves a
// "<socket name>.failed" file there instead. The walk asks each device of a known model what the
// store needs and hands the result to updateDeviceStore.

#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"
#include "qvapi/StoreEnumeration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvapi {

class CQVDevices;

// Which model table and key a device path names: characters 4..15 carry the bus and vendor tag,
// characters 21..24 the product or device id in hexadecimal.
struct DeviceIdentity {
    std::uint8_t bus = kBusUsb;
    std::uint16_t id = 0;
};

// `path` is upper-cased first; a path shorter than 25 characters or with another vendor's tag has
// no identity.
QVAPI_API std::optional<DeviceIdentity> identityOfPath(std::string_view path);

// Host controller (bus number - 1, 255 beyond 9) and port (the last port of the chain) from the
// location component "B-P" or "B-P.P.P" of a USB device path.
struct UsbPosition {
    std::uint8_t hostController = 255;
    std::uint8_t port = 0;
};
QVAPI_API std::optional<UsbPosition> usbPositionOfPath(std::string_view path);

// "USB\VID_vvvv&PID_pppp\<location>" for a USB device path; empty when the path has no location.
QVAPI_API std::string instanceIdOfPath(std::string_view path);

struct DriverDevices {
    std::vector<DiscoveredDevice> found;
    std::vector<PortDevice> ports;
};

// Lists the driver's runtime directory and asks every device of a known model for its release,
// board information and (through DiscoveredDevice::readSerialNumber, only for a board that gets
// new slots) its serial number.
QVAPI_API DriverDevices discoverDriverDevices();

// The whole enumeration: discovery, then the store update. False when the store is not available.
QVAPI_API bool enumerateDriverDevices(CQVDevices& devices);

} // namespace qvapi
