// The board's EEPROM: the free user area, the guarded private area with the board's copy of its
// first 220 bytes, the checksum and close marker over that copy, and the board's position.

#include "qvapi/Board.h"
#include "qvapi/Device.h"
#include "qvapi/EepromLock.h"
#include "qvapi/Fletcher16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <qvusb/QvUsbProtocol.h>
#include <span>

using namespace qvapi;

namespace {

constexpr std::uint8_t kMarkerClosed = 1;
constexpr std::uint8_t kMarkerOpen = 255;
// The checksum covers private offsets 0..217: the data and the close marker.
constexpr std::size_t kChecksummedBytes = kEepromCheckByteOffset;

bool insideArea(std::uint16_t offset, std::uint32_t length, std::uint16_t areaStart, std::uint16_t areaEnd)
{
    // 64-bit, so that no length can wrap the sum back into the area.
    return std::uint64_t(areaStart) + offset + length <= areaEnd;
}

bool overlapsImage(std::uint16_t offset, std::uint32_t length)
{
    return length > 0 && offset < kEepromImageSize;
}

void copyIntoImage(EepromImage& image, std::uint16_t offset, const std::uint8_t* data, std::uint32_t length)
{
    if (!overlapsImage(offset, length))
        return;
    const std::size_t count = std::min<std::size_t>(length, kEepromImageSize - offset);
    std::memcpy(image.bytes.data() + offset, data, count);
}

} // namespace

BOOL CQVBoard::eepromTransfer(bool write, std::uint8_t* buffer, std::uint16_t address, std::uint32_t* length)
{
    CDevice* device = this->device();
    if (device == nullptr || !device->isOpen() || length == nullptr || (buffer == nullptr && *length > 0))
        return FALSE;
    // The address stays the device's only until the transfer is done: another process (the
    // enumeration reading serial numbers) must not set its own in between.
    EepromLock lock(m_path);
    if (!lock.acquired())
        return FALSE;
    const std::uint8_t addressBytes[4] = {static_cast<std::uint8_t>(address & 0xFF),
                                          static_cast<std::uint8_t>(address >> 8), 0, 0};
    std::uint32_t none = 0;
    if (!device->IoControl(qvusb::IOCTL_QV_SET_EEPROM_ADDRESS, addressBytes, sizeof(addressBytes), nullptr, &none))
        return FALSE;
    if (write) {
        none = 0;
        return device->IoControl(qvusb::IOCTL_QV_WRITE_EEPROM, buffer, *length, nullptr, &none);
    }
    std::uint32_t received = *length;
    if (!device->IoControl(qvusb::IOCTL_QV_READ_EEPROM, nullptr, 0, buffer, &received))
        return FALSE;
    *length = received;
    return TRUE;
}

BOOL CQVBoard::GetEEpromData(std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length)
{
    if (buffer == nullptr || length == nullptr || !insideArea(offset, *length, kUserAreaStart, kUserAreaEnd))
        return FALSE;
    std::lock_guard<std::mutex> guard(m_eepromMutex);
    return eepromTransfer(false, buffer, static_cast<std::uint16_t>(kUserAreaStart + offset), length);
}

BOOL CQVBoard::WriteEEpromData(const std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length)
{
    if (buffer == nullptr || length == nullptr || !insideArea(offset, *length, kUserAreaStart, kUserAreaEnd))
        return FALSE;
    std::lock_guard<std::mutex> guard(m_eepromMutex);
    // The transfer only reads the bytes of a write.
    return eepromTransfer(true, const_cast<std::uint8_t*>(buffer), static_cast<std::uint16_t>(kUserAreaStart + offset),
                          length);
}

BOOL CQVBoard::GetPrivateEEpromData(std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length,
                                    std::uint16_t guard)
{
    if (guard != kPrivateEepromGuard || buffer == nullptr || length == nullptr ||
        !insideArea(offset, *length, kPrivateAreaStart, kPrivateAreaEnd))
        return FALSE;
    std::lock_guard<std::mutex> lock(m_eepromMutex);
    return eepromTransfer(false, buffer, static_cast<std::uint16_t>(kPrivateAreaStart + offset), length);
}

BOOL CQVBoard::WritePrivateEEpromData(const std::uint8_t* buffer, std::uint16_t offset, std::uint32_t* length,
                                      std::uint16_t guard)
{
    if (guard != kPrivateEepromGuard || buffer == nullptr || length == nullptr ||
        !insideArea(offset, *length, kPrivateAreaStart, kPrivateAreaEnd))
        return FALSE;
    std::lock_guard<std::mutex> lock(m_eepromMutex);
    const BOOL written = eepromTransfer(true, const_cast<std::uint8_t*>(buffer),
                                        static_cast<std::uint16_t>(kPrivateAreaStart + offset), length);
    // The copy follows the device, never ahead of it: after a failed write nobody knows what
    // the device holds, so the copy can no longer vouch for a checksum.
    if (written)
        copyIntoImage(m_eeprom, offset, buffer, *length);
    else if (overlapsImage(offset, *length))
        m_eeprom.writeFailed = true;
    return written;
}

void CQVBoard::EepromChecksumValidate()
{
    bool damaged = false;
    {
        std::lock_guard<std::mutex> lock(m_eepromMutex);
        m_eeprom = EepromImage{};
        std::array<std::uint8_t, kEepromImageSize> bytes{};
        std::uint32_t length = kEepromImageSize;
        if (!eepromTransfer(false, bytes.data(), kPrivateAreaStart, &length))
            length = 0;
        length = std::min<std::uint32_t>(length, kEepromImageSize);
        std::memcpy(m_eeprom.bytes.data(), bytes.data(), length);
        m_eeprom.complete = length == kEepromImageSize;
        // Only a complete copy can tell a damaged area from a short read.
        damaged = m_eeprom.complete && !fletcher16Valid(m_eeprom.bytes) &&
                  m_eeprom.bytes[kEepromCloseMarkerOffset] == kMarkerClosed;
    }
    // Closed cleanly yet damaged since: the saved settings cannot be trusted.
    if (damaged)
        SetDefaults();
    const std::uint8_t open = kMarkerOpen;
    std::uint32_t length = 1;
    WritePrivateEEpromData(&open, kEepromCloseMarkerOffset, &length, kPrivateEepromGuard);
}

void CQVBoard::EepromChecksumSet()
{
    std::lock_guard<std::mutex> lock(m_eepromMutex);
    // A copy that may differ from the device would put a checksum over bytes the device does
    // not hold, and the next start would wipe the settings as damaged.
    if (!m_eeprom.complete || m_eeprom.writeFailed)
        return;
    std::uint8_t marker = kMarkerClosed;
    std::uint32_t length = 1;
    if (!eepromTransfer(true, &marker, kPrivateAreaStart + kEepromCloseMarkerOffset, &length)) {
        m_eeprom.writeFailed = true;
        return;
    }
    m_eeprom.bytes[kEepromCloseMarkerOffset] = marker;
    std::array<std::uint8_t, 2> check =
        fletcher16CheckBytes(std::span<const std::uint8_t>(m_eeprom.bytes.data(), kChecksummedBytes));
    length = static_cast<std::uint32_t>(check.size());
    if (!eepromTransfer(true, check.data(), kPrivateAreaStart + kEepromCheckByteOffset, &length)) {
        m_eeprom.writeFailed = true;
        return;
    }
    std::memcpy(m_eeprom.bytes.data() + kEepromCheckByteOffset, check.data(), check.size());
}

BOOL CQVBoard::GetDeviceLocation(_QVDEVICELOCATION* location)
{
    if (location == nullptr || m_info.bus == kBusUsb)
        return FALSE;
    *location = m_info.location;
    return TRUE;
}

BOOL CQVBoard::GetDeviceLocationString(char* buffer, std::uint32_t* length)
{
    if (buffer == nullptr || length == nullptr || *length == 0)
        return FALSE;
    char text[48];
    const _QVDEVICELOCATION& where = m_info.location;
    if (m_info.bus == kBusUsb)
        std::snprintf(text, sizeof(text), "Hub %u, Port %u", unsigned(where.hostController), unsigned(where.portOrBus));
    else
        std::snprintf(text, sizeof(text), "Slot %u,%u,%u", unsigned(where.portOrBus), unsigned(where.pciDevice),
                      unsigned(where.pciFunction));
    // The length is the buffer's capacity: a text that does not fit is cut, never written past it.
    const std::size_t count = std::min<std::size_t>(std::strlen(text), *length - 1);
    std::memcpy(buffer, text, count);
    buffer[count] = '\0';
    *length = static_cast<std::uint32_t>(count + 1);
    return TRUE;
}
