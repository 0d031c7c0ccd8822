/*
 * Builds the constant device-info tables for USB and PCI boards once, on first use, and looks
 * models up by id. entry fills the fields common to every board. fourStandards makes the four
 * single-standard variants of a board, and small helpers add capability bytes. Rows in usb and pci
 * hold spans into arrays of the same static Tables object, which keeps them valid for the
 * program's life. The serial and ring-size helpers store integers little-endian in byte arrays.
 */
#include "qvapi/ModelTables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace qvapi {

// Byte 0 is least significant. The loop starts at byte 7, so that byte ends up in the top bits.
// For example, bytes {1, 0, 0, ...} give 1.
std::int64_t serialNumberOf(const _QVDEVICEINFO& info)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | info.serialNumber[i];
    // All bytes 0xFF read back as -1, the value setSerialNumber writes in entry.
    return static_cast<std::int64_t>(value);
}

void setSerialNumber(_QVDEVICEINFO& info, std::int64_t serial)
{
    auto value = static_cast<std::uint64_t>(serial);
    for (auto& byte : info.serialNumber) {
        byte = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::uint32_t ringSizeOf(const _QVDEVICEINFO& info)
{
    // Little-endian: bytes {0x00, 0x10, 0, 0} give 4096.
    return std::uint32_t(info.ringSize[0]) | std::uint32_t(info.ringSize[1]) << 8 |
           std::uint32_t(info.ringSize[2]) << 16 | std::uint32_t(info.ringSize[3]) << 24;
}

void setRingSize(_QVDEVICEINFO& info, std::uint32_t size)
{
    for (auto& byte : info.ringSize) {
        byte = static_cast<std::uint8_t>(size & 0xFF);
        size >>= 8;
    }
}

namespace {

enum Standard { kNoStandard, kAtsc, kCable, kTerrestrial, kIsdbt, kSatellite };

// Names fill at most 29 characters so the field always holds its terminator.
void copyName(char (&field)[kDeviceNameLength], std::string_view text)
{
    // Longer names are cut off.
    const std::size_t length = std::min(text.size(), kDeviceNameLength - 1);
    std::memcpy(field, text.data(), length);
    // Zeroes everything after the text, so no stale bytes remain and the terminator is present.
    std::memset(field + length, 0, kDeviceNameLength - length);
}

_QVDEVICEINFO entry(std::uint8_t type, std::uint8_t bus, std::string_view display, std::string_view model,
                    std::string_view base, Standard standard)
{
    // Value-initialised: every field not set below is zero.
    _QVDEVICEINFO info{};
    info.deviceType = type;
    info.boardInfo = 1;
    info.caps2 = 1;
    // Set for every USB board and for both demo devices, including the PCI demo.
    info.caps3 = (bus == kBusUsb || type == QVDEMO) ? 1 : 0;
    info.bus = bus;
    // Writes 0xFF into every serial byte.
    setSerialNumber(info, -1);
    info.location.hostController = 0xFF;
    copyName(info.displayName, display);
    copyName(info.modelName, model);
    copyName(info.baseModelName, base);
    // Exactly one standard field is set. ATSC and ISDB-T share `terrestrial` with DVB-T, using the
    // values 2 and 6 instead of 1.
    switch (standard) {
    case kAtsc: info.terrestrial = 2; break;
    case kCable: info.cable = 1; break;
    case kTerrestrial: info.terrestrial = 1; break;
    case kIsdbt: info.terrestrial = 6; break;
    case kSatellite: info.satellite = 1; break;
    case kNoStandard: break;
    }
    return info;
}

// Capability bytes 120, 122, 123 and 128 of the second-generation USB boards.
_QVDEVICEINFO secondGeneration(_QVDEVICEINFO info)
{
    info.caps120[0] = 1;
    info.caps120[2] = 1;
    info.caps120[3] = 1;
    info.caps126[2] = 1;
    return info;
}

// Capability byte 127 of the PCI boards.
_QVDEVICEINFO pciBoard(_QVDEVICEINFO info)
{
    info.caps126[1] = 1;
    return info;
}

std::array<_QVDEVICEINFO, 4> fourStandards(std::uint8_t type, std::uint8_t bus, const char* prefix)
{
    // Display "<prefix> <standard>", model "<prefix with its fourth letter B, A, C, D>", base prefix.
    const char* standards[4] = {"ATSC-8VSB", "DVB-C", "DVB-T/H", "ISDB-T"};
    // Replaces index 3 of the prefix, so the prefix needs at least four characters. "QVMAUSB"
    // gives the models QVMBUSB, QVMAUSB, QVMCUSB and QVMDUSB, paired with ATSC-8VSB, DVB-C,
    // DVB-T/H and ISDB-T.
    const char letters[4] = {'B', 'A', 'C', 'D'};
    const Standard kinds[4] = {kAtsc, kCable, kTerrestrial, kIsdbt};
    std::array<_QVDEVICEINFO, 4> result{};
    for (int i = 0; i < 4; ++i) {
        const std::string display = std::string(prefix) + " " + standards[i];
        std::string model = prefix;
        model[3] = letters[i];
        result[i] = entry(type, bus, display, model, prefix, kinds[i]);
    }
    return result;
}

// Single boards are one-element arrays so that each row can view them as a span.
struct Tables {
    _QVDEVICEINFO usbDemo[1];
    _QVDEVICEINFO qvkausb[1];
    std::array<_QVDEVICEINFO, 4> qvmausb;
    _QVDEVICEINFO qvsausb[1];
    _QVDEVICEINFO qvsbusb[1];
    std::array<_QVDEVICEINFO, 4> qvnausb;
    _QVDEVICEINFO qvkcusb[1];
    _QVDEVICEINFO pciDemo[1];
    std::array<_QVDEVICEINFO, 4> qvmapci;
    _QVDEVICEINFO qvsapci[1];
    std::array<ModelRow, 7> usb;
    std::array<ModelRow, 3> pci;

    Tables()
    {
        usbDemo[0] = entry(QVDEMO, kBusUsb, "QV Demo Device", "", "", kNoStandard);
        // The demo entries override capability and standard bytes after entry, since they have no
        // standard of their own.
        usbDemo[0].caps4[3] = 1;
        usbDemo[0].terrestrial = 1;
        qvkausb[0] = entry(QVKAUSB, kBusUsb, "QVKAUSB", "QVKBUSB", "QVKBUSB", kNoStandard);
        qvmausb = fourStandards(QVMAUSB, kBusUsb, "QVMAUSB");
        qvsausb[0] = entry(QVSAUSB, kBusUsb, "QVSAUSB DVB-S/S2/DSNG", "QVSAUSB", "QVSAUSB", kSatellite);
        qvsbusb[0] = secondGeneration(
            entry(QVSBUSB, kBusUsb, "QVSBUSB DVB-S/S2/DSNG", "QVSBUSB", "QVSBUSB", kSatellite));
        qvnausb = fourStandards(QVNAUSB, kBusUsb, "QVNAUSB");
        // secondGeneration works on a copy and returns it, so the result has to be assigned back.
        for (auto& info : qvnausb)
            info = secondGeneration(info);
        qvkcusb[0] = entry(QVKCUSB, kBusUsb, "QVKCUSB", "QVKCUSB", "QVKCUSB", kNoStandard);
        qvkcusb[0].caps120[2] = 1;
        qvkcusb[0].caps126[0] = 1;

        pciDemo[0] = entry(QVDEMO, kBusPci, "QVDEMO", "", "", kNoStandard);
        pciDemo[0].caps4[1] = 1;
        pciDemo[0].satellite = 1;
        qvmapci = fourStandards(QVMAPCI, kBusPci, "QVMAPCI");
        for (auto& info : qvmapci)
            info = pciBoard(info);
        qvsapci[0] = pciBoard(
            entry(QVSAPCI, kBusPci, "QVSAPCI DVB-S/S2/DSNG", "QVSAPCI", "QVSAPCI", kSatellite));

        // Ids are cast to signed 16-bit. An id above 0x7FFF becomes negative, and findModel casts
        // the same way, so it still matches.
        usb = {{
            {static_cast<std::int16_t>(kDemoProductId), usbDemo},
            {static_cast<std::int16_t>(kProductQvkausb), qvkausb},
            {static_cast<std::int16_t>(kProductQvmausb), qvmausb},
            {static_cast<std::int16_t>(kProductQvsausb), qvsausb},
            {static_cast<std::int16_t>(kProductQvsbusb), qvsbusb},
            {static_cast<std::int16_t>(kProductQvnausb), qvnausb},
            {static_cast<std::int16_t>(kProductQvkcusb), qvkcusb},
        }};
        pci = {{
            {static_cast<std::int16_t>(kDemoProductId), pciDemo},
            {static_cast<std::int16_t>(kDeviceQvmapci), qvmapci},
            {static_cast<std::int16_t>(kDeviceQvsapci), qvsapci},
        }};
    }
};

const Tables& tables()
{
    // Built on the first call; later calls return the same object.
    static const Tables instance;
    return instance;
}

} // namespace

std::span<const ModelRow> usbModelTable() { return tables().usb; }
std::span<const ModelRow> pciModelTable() { return tables().pci; }

const ModelRow* findModel(std::span<const ModelRow> table, std::uint16_t id)
{
    // The key is cast the same way as the table keys.
    const auto key = static_cast<std::int16_t>(id);
    // A linear scan. With duplicate keys, the first row wins.
    for (const auto& row : table)
        if (row.key == key)
            return &row;
    return nullptr;
}

const ModelRow* findModel(std::uint8_t bus, std::uint16_t id)
{
    // Any bus value other than kBusUsb selects the PCI table.
    return findModel(bus == kBusUsb ? usbModelTable() : pciModelTable(), id);
}

} // namespace qvapi
