/*
 * Splits register reads and writes into chunks for the FPGA I2C master, each preceded by a 4-byte
 * header from encodeHeader. Each chunk's register address advances by the bytes already sent.
 * Non-volatile access and the pending error are passed straight to the master.
 */
#include "qvapi/QVi2c.h"

#include <algorithm>
#include <qvusb/QvUsbProtocol.h>

namespace {

constexpr std::uint8_t kReadFlag = 0x10;
constexpr std::uint8_t kWideAddressFlag = 0x01;
constexpr std::uint8_t kSelectBit3Flag = 0x08;

} // namespace

CQVi2c::CQVi2c(CQVBoard& board) : m_master(board)
{
}

// Byte 1 holds device bits 0..2 in bits 7..5, length bits 0..2 in bits 3..1 and the read flag.
// Byte 2 holds the wide flag, length bits 3..4 in bits 2..1 and device bit 3 as 0x08. Example:
// device 9, length 16, read at 0x1234 gives 0x34, 0x30, 0x0C, 0x12.
void CQVi2c::encodeHeader(const qvapi::I2cRegister& target, std::uint16_t address, std::uint32_t length, bool read,
                          qvapi::FpgaI2cMaster::Header& header)
{
    header[0] = static_cast<std::uint8_t>(address & 0xFF);
    header[1] = static_cast<std::uint8_t>(((target.device & 0x7) << 5) | ((length & 0x7) << 1) | (read ? kReadFlag : 0));
    header[2] = static_cast<std::uint8_t>((target.wideAddress ? kWideAddressFlag : 0) | (((length >> 3) & 0x3) << 1) |
                                          ((target.device & 0x8) != 0 ? kSelectBit3Flag : 0));
    header[3] = static_cast<std::uint8_t>(address >> 8);
}

BOOL CQVi2c::Write(const qvapi::I2cRegister& target, const std::uint8_t* data, std::uint32_t length)
{
    if (data == nullptr && length > 0)
        return FALSE;
    for (std::uint32_t position = 0; position < length;) {
        const std::uint32_t rest = length - position;
        // Long chunks while more than a short one remains.
        const std::uint32_t chunk = rest > qvusb::kI2cShortChunk ? std::min<std::uint32_t>(rest, qvusb::kI2cLongChunk)
                                                                 : rest;
        qvapi::FpgaI2cMaster::Header header;
        // The chunk's register address is target.address + position cut to 16 bits. This also
        // applies to devices with 8-bit addresses.
        encodeHeader(target, static_cast<std::uint16_t>(target.address + position), chunk, false, header);
        if (!m_master.writeChunk(header, data + position, chunk))
            return FALSE;
        position += chunk;
    }
    return TRUE;
}

BOOL CQVi2c::Read(const qvapi::I2cRegister& target, std::uint8_t* buffer, std::uint32_t length)
{
    if (buffer == nullptr && length > 0)
        return FALSE;
    for (std::uint32_t position = 0; position < length;) {
        // Reads always use long chunks, whatever the rest.
        const std::uint32_t chunk = std::min<std::uint32_t>(length - position, qvusb::kI2cLongChunk);
        qvapi::FpgaI2cMaster::Header header;
        encodeHeader(target, static_cast<std::uint16_t>(target.address + position), chunk, true, header);
        if (!m_master.readChunk(header, buffer + position, chunk))
            return FALSE;
        position += chunk;
    }
    return TRUE;
}

BOOL CQVi2c::readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length)
{
    return m_master.readNonVolatile(offset, buffer, length);
}

BOOL CQVi2c::writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length)
{
    return m_master.writeNonVolatile(offset, data, length);
}

_DVBSource_Error_ CQVi2c::takePendingError()
{
    return m_master.takePendingError();
}
