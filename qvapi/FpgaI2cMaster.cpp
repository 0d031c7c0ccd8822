/*
 * Drives the FPGA's I2C master one chunk at a time through board register reads and writes. A
 * write sends the data area and header together. A read sends the header alone, then fetches the
 * data from the status and read-data registers. Both poll the status until the busy bit drops. Any
 * failure is kept in m_pending through fail until takePendingError hands it out. The EEPROM
 * helpers pass straight through to the board's private area.
 */
#include "qvapi/FpgaI2cMaster.h"

#include "qvapi/Board.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <qvusb/QvUsbProtocol.h>
#include <thread>

CI2cBus::~CI2cBus() = default;

namespace qvapi {

namespace {

constexpr std::uint32_t kNonVolatileOffset = 8;
constexpr std::size_t kStatusByte = 3;
constexpr std::size_t kFirstReadBytes = 4;

} // namespace

FpgaI2cMaster::FpgaI2cMaster(CQVBoard& board) : m_board(board)
{
}

// Returns false so that callers can end with return fail(...).
bool FpgaI2cMaster::fail(_DVBSource_Error_ error)
{
    m_pending = error;
    return false;
}

FpgaI2cMaster::Wait FpgaI2cMaster::waitIdle(std::uint8_t& status)
{
    // At one poll per millisecond, the wait lasts about kStatusPolls milliseconds.
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        std::uint8_t bytes[4] = {};
        if (!m_board.GetFpgaRegs(bytes, qvusb::kI2cStatus, sizeof(bytes)))
            return Wait::Unreadable;
        // The busy flag and the transfer result both live in byte 3 of the 4-byte status word.
        if ((bytes[kStatusByte] & qvusb::kI2cBusy) == 0) {
            status = bytes[kStatusByte];
            return Wait::Idle;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Wait::TimedOut;
}

bool FpgaI2cMaster::finish(Wait wait, std::uint8_t status, _DVBSource_Error_ failure)
{
    // A time-out is reported as a write time-out even when a read timed out.
    if (wait == Wait::TimedOut)
        return fail(DVBSOURCE_WRITE_TIMEOUT);
    // Any other nonzero status is the device's refusal (no acknowledge).
    if (wait == Wait::Unreadable || status != 0)
        return fail(failure);
    return true;
}

bool FpgaI2cMaster::send(std::uint8_t address, const Header& header, const std::uint8_t* data, std::uint32_t room,
                         std::uint32_t length, _DVBSource_Error_ failure)
{
    // The data area is always sent whole, the header right behind it.
    std::uint8_t bytes[qvusb::kI2cLongChunk + 4] = {};
    // Callers check length against room first, and any bytes of the area past length stay zero.
    std::memcpy(bytes, data, std::min(room, length));
    std::memcpy(bytes + room, header, 4);
    if (!m_board.SetFpgaRegs(bytes, address, static_cast<std::uint8_t>(room + 4)))
        return fail(failure);
    std::uint8_t status = 0;
    const Wait wait = waitIdle(status);
    return finish(wait, status, failure);
}

bool FpgaI2cMaster::writeChunk(const Header& header, const std::uint8_t* data, std::uint32_t length)
{
    // A chunk that fits in kI2cShortChunk bytes uses the short register. A longer one goes to
    // writeLongChunk, which refuses anything above kI2cLongChunk.
    if (length > qvusb::kI2cShortChunk)
        return writeLongChunk(header, data, length);
    return send(qvusb::kI2cShortWrite, header, data, qvusb::kI2cShortChunk, length, DVBSOURCE_WRITE_FAILED);
}

bool FpgaI2cMaster::writeLongChunk(const Header& header, const std::uint8_t* data, std::uint32_t length,
                                   _DVBSource_Error_ failure)
{
    if (length > qvusb::kI2cLongChunk)
        return fail(failure);
    return send(qvusb::kI2cLongWrite, header, data, qvusb::kI2cLongChunk, length, failure);
}

bool FpgaI2cMaster::readChunk(const Header& header, std::uint8_t* buffer, std::uint32_t length)
{
    if (length > qvusb::kI2cLongChunk)
        return fail(DVBSOURCE_READ_FAILED);
    if (!m_board.SetFpgaRegs(header, qvusb::kI2cHeader, 4))
        return fail(DVBSOURCE_READ_FAILED);
    std::uint8_t status = 0;
    const Wait wait = waitIdle(status);
    if (!finish(wait, status, DVBSOURCE_READ_FAILED))
        return false;
    // The first read returns the status word, with the first four data bytes behind it in bytes 4
    // to 7.
    std::uint8_t first[8] = {};
    if (!m_board.GetFpgaRegs(first, qvusb::kI2cStatus, sizeof(first)))
        return fail(DVBSOURCE_READ_FAILED);
    std::memcpy(buffer, first + 4, std::min<std::uint32_t>(length, kFirstReadBytes));
    if (length > kFirstReadBytes) {
        // For a 10-byte read, 4 bytes come from the first read and 6 bytes of this one are used.
        std::uint8_t rest[qvusb::kI2cLongChunk - kFirstReadBytes] = {};
        if (!m_board.GetFpgaRegs(rest, qvusb::kI2cReadData, sizeof(rest)))
            return fail(DVBSOURCE_READ_FAILED);
        std::memcpy(buffer + kFirstReadBytes, rest, length - kFirstReadBytes);
    }
    return true;
}

BOOL FpgaI2cMaster::readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length)
{
    if (offset > kPrivateAreaEnd)
        return FALSE;
    // Offsets past kPrivateAreaEnd are refused, and the rest are moved 8 bytes into the private
    // area.
    return m_board.GetPrivateEEpromData(buffer, static_cast<std::uint16_t>(offset + kNonVolatileOffset), length,
                                        kPrivateEepromGuard);
}

BOOL FpgaI2cMaster::writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length)
{
    if (offset > kPrivateAreaEnd)
        return FALSE;
    return m_board.WritePrivateEEpromData(data, static_cast<std::uint16_t>(offset + kNonVolatileOffset), length,
                                          kPrivateEepromGuard);
}

_DVBSource_Error_ FpgaI2cMaster::takePendingError()
{
    // Reads and clears in one atomic step, so each error is handed out once.
    return static_cast<_DVBSource_Error_>(m_pending.exchange(DVBSOURCE_NO_ERROR));
}

} // namespace qvapi
