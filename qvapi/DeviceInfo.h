#pragma once

// Records that describe a board and one of its transmission standards. The byte layouts are
// shared between processes through the device store, so every record is packed and its offsets
// are pinned.

#include <cstddef>
#include "qvapi/Export.h"

#include <cstdint>

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum _DeviceTypeEnum : std::uint8_t {
    QVKAUSB = 31,
    QVMAUSB = 44,
    QVSAUSB = 52,
    QVSBUSB = 61,
    QVNAUSB = 63,
    QVKCUSB = 70,
    QVMAPCI = 66,
    QVSAPCI = 67,
    QVDEMO = 255,
};

constexpr std::size_t kDeviceNameLength = 30;

#pragma pack(push, 1)

struct _QVDEVICELOCATION {
    std::uint8_t portOrBus;      // USB: port on its hub; PCI: bus number
    std::uint8_t pciDevice;
    std::uint8_t pciFunction;
    std::uint8_t hostController; // USB host-controller number, 255 = unknown
};

struct _QVDEVICEINFO {
    std::uint8_t deviceType;                 // _DeviceTypeEnum
    std::uint8_t boardInfo;                  // byte 1 of the board-information reply
    std::uint8_t caps2;
    std::uint8_t caps3;
    std::uint8_t caps4[4];
    std::uint8_t satellite;                  // DVB-S/S2/DSNG modulator present
    std::uint8_t cable;                      // DVB-C modulator present
    std::uint8_t terrestrial;                // 0 none, 1 DVB-T/H, 2 ATSC-8VSB, 6 ISDB-T
    std::uint8_t ringSize[4];                // 32-bit little endian
    std::uint8_t reserved15;
    char displayName[kDeviceNameLength];
    char modelName[kDeviceNameLength];
    char baseModelName[kDeviceNameLength];
    std::uint8_t release;                    // low byte of the USB release, 0 for PCI
    std::uint8_t bus;                        // 1 USB, 0 PCI
    std::uint8_t serialNumber[8];            // 64-bit little endian signed, -1 unknown
    _QVDEVICELOCATION location;
    std::uint8_t caps120[5];
    std::uint8_t notListed;                  // nonzero: the entry is never added to the store
    std::uint8_t caps126[10];
    std::uint8_t reserved136;
};

#pragma pack(pop)

static_assert(sizeof(_QVDEVICELOCATION) == 4);
static_assert(sizeof(_QVDEVICEINFO) == 137);
static_assert(offsetof(_QVDEVICEINFO, caps4) == 4);
static_assert(offsetof(_QVDEVICEINFO, satellite) == 8);
static_assert(offsetof(_QVDEVICEINFO, terrestrial) == 10);
static_assert(offsetof(_QVDEVICEINFO, ringSize) == 11);
static_assert(offsetof(_QVDEVICEINFO, displayName) == 16);
static_assert(offsetof(_QVDEVICEINFO, modelName) == 46);
static_assert(offsetof(_QVDEVICEINFO, baseModelName) == 76);
static_assert(offsetof(_QVDEVICEINFO, release) == 106);
static_assert(offsetof(_QVDEVICEINFO, bus) == 107);
static_assert(offsetof(_QVDEVICEINFO, serialNumber) == 108);
static_assert(offsetof(_QVDEVICEINFO, location) == 116);
static_assert(offsetof(_QVDEVICEINFO, caps120) == 120);
static_assert(offsetof(_QVDEVICEINFO, notListed) == 125);
static_assert(offsetof(_QVDEVICEINFO, caps126) == 126);
static_assert(offsetof(_QVDEVICEINFO, reserved136) == 136);

// Identifies one entry of the device store. `path` points to a copy of the entry's path that
// belongs to this process and never changes, so a record that outlives a re-enumeration no
// longer matches the slot once another board has taken it.
struct _SBoardOpenParams {
    const char* path;
    std::int32_t index; // 0..99, -1 = none (with a null path: the simulated board)
};

namespace qvapi {

constexpr std::uint8_t kBusPci = 0;
constexpr std::uint8_t kBusUsb = 1;

QVAPI_API std::int64_t serialNumberOf(const _QVDEVICEINFO& info);
QVAPI_API void setSerialNumber(_QVDEVICEINFO& info, std::int64_t serial);
QVAPI_API std::uint32_t ringSizeOf(const _QVDEVICEINFO& info);
QVAPI_API void setRingSize(_QVDEVICEINFO& info, std::uint32_t size);

} // namespace qvapi
