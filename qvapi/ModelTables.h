#pragma once

// The two constant model tables: which boards exist, how many standards each offers and how each
// standard is described. The keys are the devices' USB product ids and PCI device ids.

#include "qvapi/DeviceInfo.h"

#include "qvapi/Export.h"

#include <cstdint>
#include <span>

namespace qvapi {

// Vendor, product and device ids of the family, written down only here; everything else refers
// to them by name. The demo rows answer to id 0, which no real device reports.
constexpr std::uint16_t kUsbVendorId = 0x1D50;
constexpr std::uint16_t kPciVendorId = 0x10B5;
constexpr std::uint16_t kDemoProductId = 0x0000;
constexpr std::uint16_t kProductQvkausb = 0x8031; // type 31
constexpr std::uint16_t kProductQvmausb = 0x8044; // type 44, four standards
constexpr std::uint16_t kProductQvsausb = 0x8052; // type 52
constexpr std::uint16_t kProductQvsbusb = 0x8061; // type 61
constexpr std::uint16_t kProductQvnausb = 0x8063; // type 63, four standards
constexpr std::uint16_t kProductQvkcusb = 0x8070; // type 70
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
