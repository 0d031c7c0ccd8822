/*
 * Moves bytes between the host and the modulator core through a mailbox in the FPGA register file,
 * one 4-byte word per command, and reaches the core's non-volatile area through the board's
 * private EEPROM. Before each word, waitForMailbox polls the status until its busy bit clears. A
 * write then sends data, address and write code in one transfer. A read sends address and read
 * code, then polls the status again until it is idle and takes the data word from its bytes 4..7.
 * Every poll delay goes through wait, so setWaitUnit speeds up or slows down all of them together.
 */
#include "qvapi/ModulatorTerrestrial.h"

#include "qvapi/Board.h"

#include <algorithm>
#include <cstring>
#include <qvusb/QvUsbProtocol.h>
#include <thread>

CModulatorInterface::~CModulatorInterface() = default;

namespace {

constexpr std::uint32_t kWordBytes = 4;
// Byte 3 of the status holds the busy bit.
constexpr std::size_t kBusyByte = 3;

// Low byte first. It is used for both the core address and the command code in the mailbox words.
void putLe16(std::uint8_t* bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

CModulatorTerrestrial::CModulatorTerrestrial(CQVBoard& board) : m_board(board)
{
}

void CModulatorTerrestrial::wait(std::uint32_t milliseconds)
{
    // m_waitUnit holds microseconds per millisecond. The default of 1000 makes wait(5) sleep 5000
    // µs, and a unit of 0 makes every wait return at once, so the poll loops run without pause.
    const std::int64_t unit = m_waitUnit.load();
    if (milliseconds > 0 && unit > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(unit * milliseconds));
}

bool CModulatorTerrestrial::busy(const std::uint8_t* status) const
{
    return (status[kBusyByte] & qvusb::kMailboxBusy) != 0;
}

bool CModulatorTerrestrial::waitForMailbox()
{
    // At most kMailboxPolls status reads, with wait(1) between them. The result is false only when
    // the busy bit is still set after the last read.
    for (int poll = 0; poll < kMailboxPolls; ++poll) {
        std::uint8_t status[4] = {};
        // A status that cannot be read counts as idle: the transfer that follows fails for itself.
        if (!m_board.GetFpgaRegs(status, qvusb::kMailboxStatus, sizeof(status)) || !busy(status))
            return true;
        wait(1);
    }
    return false;
}

BOOL CModulatorTerrestrial::writeCoreRegisters(std::uint16_t address, const std::uint8_t* data, std::uint32_t length)
{
    if (data == nullptr && length > 0)
        return FALSE;
    // One mailbox command per 4-byte word. For example, length 6 at address 0x100 sends 4 bytes to
    // 0x100 and then 2 bytes to 0x104.
    for (std::uint32_t k = 0; k < length; k += kWordBytes) {
        if (!waitForMailbox())
            return FALSE;
        // Layout: bytes 0..3 data, bytes 4..5 core address, bytes 6..7 write code, all sent to
        // kMailboxCommand in a single SetFpgaRegs. The zero initialisation pads a final partial
        // word.
        std::uint8_t command[8] = {};
        std::memcpy(command, data + k, std::min(kWordBytes, length - k));
        // The word's address is address + k cut to 16 bits.
        putLe16(command + 4, static_cast<std::uint16_t>(address + k));
        putLe16(command + 6, qvusb::kMailboxWrite);
        if (!m_board.SetFpgaRegs(command, qvusb::kMailboxCommand, sizeof(command)))
            return FALSE;
    }
    return TRUE;
}

BOOL CModulatorTerrestrial::readCoreRegisters(std::uint16_t address, std::uint8_t* buffer, std::uint32_t length)
{
    if (buffer == nullptr && length > 0)
        return FALSE;
    for (std::uint32_t k = 0; k < length; k += kWordBytes) {
        if (!waitForMailbox())
            return FALSE;
        std::uint8_t command[4] = {};
        // A read command is only address and read code, written to kMailboxAddress. The answer
        // comes back in the status registers.
        putLe16(command, static_cast<std::uint16_t>(address + k));
        putLe16(command + 2, qvusb::kMailboxRead);
        if (!m_board.SetFpgaRegs(command, qvusb::kMailboxAddress, sizeof(command)))
            return FALSE;
        bool answered = false;
        std::uint8_t answer[8] = {};
        for (int poll = 0; poll < kAnswerPolls; ++poll) {
            // Eight status bytes: byte 3 carries the busy bit and bytes 4..7 the data word. Unlike
            // in waitForMailbox, a failed read here fails the whole call.
            if (!m_board.GetFpgaRegs(answer, qvusb::kMailboxStatus, sizeof(answer)))
                return FALSE;
            if (!busy(answer)) {
                answered = true;
                break;
            }
            wait(1);
        }
        // Still busy: the data word is the previous read's, not this one's.
        if (!answered)
            return FALSE;
        // Copies only the bytes still wanted, so length 6 takes 4 bytes from the first answer and
        // 2 from the second.
        std::memcpy(buffer + k, answer + 4, std::min(kWordBytes, length - k));
    }
    return TRUE;
}

BOOL CModulatorTerrestrial::readNonVolatile(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t* length)
{
    // The sum is taken in 64 bits so that a huge offset cannot wrap past the check. With offset
    // 120 and length 3 the sum is 123 > 122, so the call is refused. Offset 0 with length 122 is
    // accepted and spans EEPROM bytes 8..129.
    if (length == nullptr || std::uint64_t(offset) + *length > kNonVolatileSize)
        return FALSE;
    return m_board.GetPrivateEEpromData(buffer, static_cast<std::uint16_t>(kNonVolatileOffset + offset), length,
                                        qvapi::kPrivateEepromGuard);
}

BOOL CModulatorTerrestrial::writeNonVolatile(std::uint32_t offset, const std::uint8_t* data, std::uint32_t* length)
{
    if (length == nullptr || std::uint64_t(offset) + *length > kNonVolatileSize)
        return FALSE;
    return m_board.WritePrivateEEpromData(data, static_cast<std::uint16_t>(kNonVolatileOffset + offset), length,
                                          qvapi::kPrivateEepromGuard);
}
