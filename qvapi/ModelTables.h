#pragma once

// The two constant model tables: which boards exist, how many standards each offers and how each
// standard is described. The keys are the devices' USB product ids and PCI device ids.

#include "qvapi/DeviceInfo.h"

#include "qvapi/Export.h"

#include <qvusb/QvUsbProtocol.h>

#include <cstdint>
#include <span>

namespace qvapi {

// The USB ids come from the driver's public header; the PCI ids are written down only here.
// The demo rows answer to id 0, which no real device reports.
constexpr std::uint16_t kUsbVendorId = qvusb::kQvUsbVendorId;
constexpr std::uint16_t kPciVendorId = 0x10B5;
constexpr std::uint16_t kDemoProductId = 0x0000;
using qvusb::kProductQvkausb;
using qvusb::kProductQvkcusb;
using qvusb::kProductQvmausb;
using qvusb::kProductQvnausb;
using qvusb::kProductQvsausb;
using qvusb::kProductQvsbusb;
constexpr std::uint16_t kDeviceQvmapci = 0x9066;  // type 66, four standards
constexpr std::uint16_t kDeviceQvsapci = 0x9067;  // type 67

struct ModelRow {
    std::int16_t key;
    std::span<const _QVDEVICEINFO> entries;
};

QVAPI_API std::span<const ModelRow> usbModelTable();
QVAPI_API std::span<const ModelRow> pciModelTable();

// First row whose key equals `id` read as a signed 16-bit value; null for an unknown model.
QVAPI_API const ModelRow* findModel(std::span<const ModelRow> table, std::uint16_t id);
QVAPI_API const ModelRow* findModel(std::uint8_t bus, std::uint16_t id);

} // namespace qvapi
