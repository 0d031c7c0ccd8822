/*
 * Carries I2C transfers as plain bytes. The register address bytes go out as the first data bytes,
 * and each chunk's header carries device, length and start/stop flags. A write sends address and
 * data as one sequence, started on the first chunk and stopped on the last. A read sends the
 * address without a stop, then reads its chunks under a new start and stops after the last one.
 * Non-volatile access and the pending error are passed straight to the master.
 */
#include "qvapi/QVi2cExt.h"

#include <algorithm>
#include <qvusb/QvUsbProtocol.h>
#include <vector>

namespace {

// High byte first: a wide 0x1234 gives 0x12, 0x34, and a narrow one gives only 0x34.
std::vector<std::uint8_t> addressBytes(const qvapi::I2cRegister& target)
{
    if (target.wideAddress)
        return {static_cast<std::uint8_t>(target.address >> 8), static_cast<std::uint8_t>(target.address & 0xFF)};
    return {static_cast<std::uint8_t>(target.address & 0xFF)};
}

} // namespace

CQVi2cExt::CQVi2cExt(CQVBoard& board) : m_master(board)
{
}

bool CQVi2cExt::sendBytes(std::uint8_t device, const std::uint8_t* bytes, std::uint32_t length, bool stopAtEnd,
                          _DVBSource_Error_ failure)
{
    for (std::uint32_t position = 0; position < length;) {
        const std::uint32_t chunk = std::min<std::uint32_t>(length - position, qvusb::kI2cLongChunk);
        // Only the first chunk carries kStart, and only the last carries kStop when stopAtEnd is
        // set. Middle chunks carry neither flag, so the transfer continues across them. For
        // example, 20 bytes go out as 16 with start, then 4 with stop.
        const bool last = position + chunk == length;
        const qvapi::FpgaI2cMaster::Header header = {
            device, static_cast<std::uint8_t>(chunk),
            static_cast<std::uint8_t>((position == 0 ? kStart : 0) | (last && stopAtEnd ? kStop : 0)), 0};
        // The failure code is passed along so that a failure reports the write or the read phase.
        if (!m_master.writeLongChunk(header, bytes + position, chunk, failure))
            return false;
        position += chunk;
    }
    return true;
}

BOOL CQVi2cExt::Write(const qvapi::I2cRegister& target, const std::uint8_t* data, std::uint32_t length)
{
    if (data == nullptr && length > 0)
        return FALSE;
    std::vector<std::uint8_t> bytes = addressBytes(target);
    // Address and data travel in one buffer, so chunk boundaries ignore where the address ends.
    bytes.insert(bytes.end(), data, data + length);
    return sendBytes(target.device, bytes.data(), static_cast<std::uint32_t>(bytes.size()), true,
                     DVBSOURCE_WRITE_FAILED)
               ? TRUE
               : FALSE;
}

BOOL CQVi2cExt::Read(const qvapi::I2cRegister& target, std::uint8_t* buffer, std::uint32_t length)
{
    if (buffer == nullptr && length > 0)
        return FALSE;
    const std::vector<std::uint8_t> address = addressBytes(target);
    // The stop after the address is sent only when nothing is to be read. Otherwise the read
    // chunks below follow on the open transfer.
    if (!sendBytes(target.device, address.data(), static_cast<std::uint32_t>(address.size()), length == 0,
                   DVBSOURCE_READ_FAILED))
        return FALSE;
    for (std::uint32_t position = 0; position < length;) {
        const std::uint32_t chunk = std::min<std::uint32_t>(length - position, qvusb::kI2cLongChunk);
        const bool last = position + chunk == length;
        const qvapi::FpgaI2cMaster::Header header = {
            target.device, static_cast<std::uint8_t>(chunk),
            static_cast<std::uint8_t>((position == 0 ? kStart : 0) | (last ? kStop : 0)), 0};
        if (!m_master.readChunk(header, buffer + position, chunk))
            return FALSE;
        position += chunk;
    }
    return TRUE;
}

BOOL CQVi2cExt::readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length)
{
    return m_master.readNonVolatile(offset, buffer, length);
}

BOOL CQVi2cExt::writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length)
{
    return m_master.writeNonVolatile(offset, data, length);
}

_DVBSource_Error_ CQVi2cExt::takePendingError()
{
    return m_master.takePendingError();
}
