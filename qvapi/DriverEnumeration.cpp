/*
 * Finds boards through the driver's runtime directory. Socket names and ".failed" file names are
 * turned back into upper-cased device paths and kept only when the path's bus tag and hexadecimal
 * key name a known model. Each served device is then asked, over its own socket, for its release,
 * board information and (PCI) location. The answers become DiscoveredDevice records whose
 * serial-number read is deferred, and USB devices, whether served or failed, also become
 * PortDevice records. enumerateDriverDevices passes both lists to updateDeviceStore. The path
 * helpers split what follows the four-character "\\?\" prefix at '#'.
 */
#include "qvapi/DriverEnumeration.h"

#include "qvapi/BoardTypes.h"
#include "qvapi/Device.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/EepromLock.h"
#include "qvapi/ModelTables.h"
#include "qvapi/StoreLayout.h"

#include <qvusb/QvUsbProtocol.h>
#include <qvusb/QvUsbSocketProtocol.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

namespace qvapi {

namespace {

constexpr std::size_t kTagStart = 4;
constexpr std::size_t kTagLength = 12;
constexpr std::size_t kKeyStart = 21;
constexpr std::size_t kKeyLength = 4;
constexpr std::size_t kPathPrefixLength = 4; // "\\?\"
constexpr const char* kFailedSuffix = ".failed";
// askDevice takes byte 1 of this answer as the board information and bytes 8..11 as the ring size.
constexpr std::uint32_t kBoardInfoLength = 13;
// Bus numbers 1..10 map to host controllers 0..9; any other bus number gives 255.
constexpr std::uint8_t kHostControllerCount = 10;

std::string upperCase(std::string_view text)
{
    std::string result(text);
    for (auto& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// Always 12 characters, because the id is printed as four upper-case hex digits: a vendor id of
// 0x1234 gives "USB#VID_1234". That matches kTagLength, and the 16-byte buffer has room for the
// terminator.
std::string usbTag()
{
    char tag[16];
    std::snprintf(tag, sizeof tag, "USB#VID_%04X", unsigned(kUsbVendorId));
    return tag;
}

std::string pciTag()
{
    char tag[16];
    std::snprintf(tag, sizeof tag, "PCI#VEN_%04X", unsigned(kPciVendorId));
    return tag;
}

// Hexadecimal digits from the start of `text`, as a "%X" scan reads them; none is no number.
std::optional<std::uint16_t> leadingHex(std::string_view text)
{
    // Only upper-case A-F count as digits, because callers upper-case the path first. From
    // identityOfPath at most four digits arrive, so the value fits 16 bits: "12AB" gives 0x12AB,
    // "12&X" gives 0x12, and "&123" gives nothing.
    unsigned value = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<unsigned> decimal(std::string_view text)
{
    // Five digits at most keep the value within 99999. Unlike leadingHex, any non-digit rejects
    // the whole text, so "3a" gives nothing.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// The '#'-separated components after the "\\?\" prefix.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    if (path.size() <= kPathPrefixLength)
        return parts;
    std::string_view rest = path.substr(kPathPrefixLength);
    for (std::size_t at = rest.find('#'); at != std::string_view::npos; at = rest.find('#')) {
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    parts.push_back(rest);
    return parts;
}

std::uint32_t le32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

// Private offset 0, read as one address-and-data pair that no other process can split.
std::optional<std::int64_t> readSerialNumber(CDevice& device, const std::string& path)
{
    // The lock is held across both requests, so the address set here is the one the read uses. A
    // lock that cannot be taken reads as no serial number.
    const EepromLock lock(path);
    if (!lock.acquired())
        return std::nullopt;
    const std::uint16_t address = kPrivateAreaStart + kEepromSerialOffset;
    // Little-endian address in the low two bytes; the upper two stay zero.
    const std::uint8_t addressBytes[4] = {static_cast<std::uint8_t>(address & 0xFF),
                                          static_cast<std::uint8_t>(address >> 8), 0, 0};
    std::uint32_t none = 0;
    if (!device.IoControl(qvusb::IOCTL_QV_SET_EEPROM_ADDRESS, addressBytes, sizeof addressBytes, nullptr, &none))
        return std::nullopt;
    std::uint8_t bytes[8] = {};
    std::uint32_t length = sizeof bytes;
    if (!device.IoControl(qvusb::IOCTL_QV_READ_EEPROM, nullptr, 0, bytes, &length) || length != sizeof bytes)
        return std::nullopt;
    // Eight bytes, low 32-bit word first, both little-endian.
    const std::uint64_t low = le32(bytes);
    const std::uint64_t high = le32(bytes + 4);
    return static_cast<std::int64_t>(low | (high << 32));
}

struct DirectoryEntries {
    std::vector<std::string> sockets;
    std::vector<std::string> failed;
};

DirectoryEntries listRuntimeDirectory()
{
    namespace fs = std::filesystem;
    DirectoryEntries entries;
    std::error_code error;
    // Any error, whether opening, stepping or reading an entry's status, ends the walk, and the
    // names gathered so far are kept.
    fs::directory_iterator it(qvusb::qvRuntimeDirectory(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // symlink_status describes the entry itself, so a symbolic link counts as neither a socket
        // nor a failed-device file.
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        const std::size_t suffix = std::char_traits<char>::length(kFailedSuffix);
        if (fs::is_socket(status)) {
            // Sockets with a pending name are skipped.
            if (!qvusb::qvIsPendingSocketName(name))
                entries.sockets.push_back(name);
        } else if (fs::is_regular_file(status) && name.size() > suffix &&
                 name.compare(name.size() - suffix, suffix, kFailedSuffix) == 0)
            entries.failed.push_back(name.substr(0, name.size() - suffix));
    }
    // Directory order is arbitrary; slots follow the names, so the same devices get the same slots.
    std::sort(entries.sockets.begin(), entries.sockets.end());
    std::sort(entries.failed.begin(), entries.failed.end());
    return entries;
}

std::optional<PortDevice> portDevice(const std::string& path, const DeviceIdentity& identity)
{
    // Port records are made only for USB paths that have an instance id. When the location cannot
    // be parsed, hostController and port keep PortDevice's defaults.
    if (identity.bus != kBusUsb)
        return std::nullopt;
    PortDevice device;
    device.instanceId = instanceIdOfPath(path);
    if (device.instanceId.empty())
        return std::nullopt;
    device.productId = identity.id;
    if (const auto position = usbPositionOfPath(path)) {
        device.hostController = position->hostController;
        device.port = position->port;
    }
    return device;
}

// Asks one served device what the store needs. Nothing when it is not a running device of a
// known model.
std::optional<DiscoveredDevice> askDevice(const std::string& socketName, const std::string& path,
                                          const DeviceIdentity& identity)
{
    // Shared so that the serial-number lambda below keeps this connection alive after askDevice
    // returns. Open's result is not tested; the first IoControl decides.
    auto device = std::make_shared<CDevice>();
    // The socket is reached by its own name; the store keeps the upper-cased path.
    device->Open(qvusb::qvDevicePathForSocketName(socketName).c_str());
    DiscoveredDevice found;
    found.path = path;
    found.bus = identity.bus;
    found.productId = identity.id;
    if (identity.bus == kBusUsb) {
        std::uint8_t release[2] = {};
        std::uint32_t length = sizeof release;
        if (!device->IoControl(qvusb::IOCTL_QV_GET_DEVICE_RELEASE, nullptr, 0, release, &length) || length == 0)
            return std::nullopt;
        // A one-byte answer is taken as it stands. Two bytes are little-endian: 0x00, 0x01 gives
        // 0x0100.
        found.release = length >= 2 ? release[0] | (release[1] << 8) : release[0];
        // A loader is left alone: it disappears when its firmware starts.
        if (found.release != qvusb::kReleaseFirmware)
            return std::nullopt;
    }
    std::uint8_t boardInfo[kBoardInfoLength] = {};
    std::uint32_t length = sizeof boardInfo;
    // For USB a failed board-information request still lists the device, with boardInfo and
    // ringSize left at their defaults.
    if (device->IoControl(qvusb::IOCTL_QV_GET_BOARD_INFO, nullptr, 0, boardInfo, &length)) {
        found.boardInfo = length > 1 ? boardInfo[1] : 0;
        found.ringSize = length >= 12 ? le32(boardInfo + 8) : 0;
    } else if (identity.bus == kBusPci) {
        // Without the release question this is the first answer a PCI device gives; a socket that
        // answers nothing has no device behind it.
        return std::nullopt;
    }
    if (identity.bus == kBusPci) {
        std::uint8_t location[4] = {};
        std::uint32_t locationLength = sizeof location;
        // The location is kept only when exactly four bytes come back.
        if (device->IoControl(qvusb::IOCTL_QV_GET_LOCATION, nullptr, 0, location, &locationLength) &&
            locationLength == sizeof location)
            found.location = {location[0], location[1], location[2], location[3]};
    }
    // Runs only when the caller asks for it, and it takes the EEPROM lock itself.
    found.readSerialNumber = [device, path] { return readSerialNumber(*device, path); };
    return found;
}

} // namespace

std::optional<DeviceIdentity> identityOfPath(std::string_view rawPath)
{
    const std::string path = upperCase(rawPath);
    if (path.size() < kKeyStart + kKeyLength)
        return std::nullopt;
    const std::string tag = path.substr(kTagStart, kTagLength);
    // The "USB" search covers the whole path: a PCI tag is refused if "USB" appears anywhere in
    // the path.
    const bool usbPath = path.find("USB") != std::string::npos;
    DeviceIdentity identity;
    if (tag == usbTag() && usbPath)
        identity.bus = kBusUsb;
    else if (tag == pciTag() && !usbPath)
        identity.bus = kBusPci;
    else
        return std::nullopt;
    const auto key = leadingHex(std::string_view(path).substr(kKeyStart, kKeyLength));
    if (!key)
        return std::nullopt;
    identity.id = *key;
    return identity;
}

std::optional<UsbPosition> usbPositionOfPath(std::string_view path)
{
    // The location is the third part. For "3-1.4" the bus is 3, giving host controller 2, and the
    // ports are 1 then 4, of which the last, 4, is kept.
    const auto parts = components(path);
    if (parts.size() < 3)
        return std::nullopt;
    const std::string_view location = parts[2];
    const std::size_t dash = location.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto bus = decimal(location.substr(0, dash));
    if (!bus)
        return std::nullopt;
    std::string_view chain = location.substr(dash + 1);
    std::optional<unsigned> port;
    for (;;) {
        const std::size_t dot = chain.find('.');
        // When no '.' is left, substr with npos takes the rest of the chain. Every port in the
        // chain must be decimal and at most 255, or the whole path gives nothing.
        port = decimal(chain.substr(0, dot));
        if (!port || *port > 255)
            return std::nullopt;
        if (dot == std::string_view::npos)
            break;
        chain.remove_prefix(dot + 1);
    }
    UsbPosition position;
    position.hostController =
        (*bus >= 1 && *bus <= kHostControllerCount) ? static_cast<std::uint8_t>(*bus - 1) : 255;
    position.port = static_cast<std::uint8_t>(*port);
    return position;
}

std::string instanceIdOfPath(std::string_view path)
{
    const auto parts = components(path);
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
        return {};
    // Parts "usb", "vid_x&pid_y" and "1-2" give "USB\VID_X&PID_Y\1-2".
    return upperCase(std::string(parts[0]) + "\\" + std::string(parts[1]) + "\\" + std::string(parts[2]));
}

namespace {

// The device path a socket (or failed-device file) name stands for, and its identity; nothing
// for a path that does not fit a slot or a device of no known model, which are not listed.
std::optional<std::pair<std::string, DeviceIdentity>> knownDevice(const std::string& name)
{
    std::string path = upperCase(qvusb::qvDevicePathForSocketName(name));
    // A path of kDevicePathLength characters or more is dropped, not cut short.
    if (path.size() >= kDevicePathLength)
        return std::nullopt;
    const auto identity = identityOfPath(path);
    if (!identity || !findModel(identity->bus, identity->id))
        return std::nullopt;
    return std::make_pair(std::move(path), *identity);
}

} // namespace

DriverDevices discoverDriverDevices()
{
    DriverDevices devices;
    const DirectoryEntries entries = listRuntimeDirectory();
    // The names were sorted by listRuntimeDirectory, so records come out in name order. A socket
    // whose device does not answer adds neither a found record nor a port record.
    for (const std::string& name : entries.sockets) {
        const auto known = knownDevice(name);
        if (!known)
            continue;
        const auto& [path, identity] = *known;
        auto found = askDevice(name, path, identity);
        if (!found)
            continue;
        devices.found.push_back(std::move(*found));
        if (auto port = portDevice(path, identity))
            devices.ports.push_back(std::move(*port));
    }
    // A failed-device file adds only a port record; the device is never asked anything.
    for (const std::string& name : entries.failed) {
        const auto known = knownDevice(name);
        if (!known)
            continue;
        if (auto port = portDevice(known->first, known->second))
            devices.ports.push_back(std::move(*port));
    }
    return devices;
}

bool enumerateDriverDevices(CQVDevices& devices)
{
    const DriverDevices found = discoverDriverDevices();
    // The result is updateDeviceStore's.
    return updateDeviceStore(devices, found.found, found.ports);
}

} // namespace qvapi
