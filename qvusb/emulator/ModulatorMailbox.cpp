/*
 * Runs modulator-core commands as soon as the host's register write lands, and sets the mailbox's
 * busy bit on later status reads. registersWritten decodes the command word and starts a busy
 * countdown taken from the fault plan; beforeRead spends one count for each read that covers the
 * busy byte.
 */
#include "ModulatorMailbox.h"

#include <qvusb/QvUsbProtocol.h>

namespace qvusb::emu {

namespace {

// Last byte of the command word, and the byte of the status that holds the busy bit.
constexpr std::uint8_t kCommandEnd = kMailboxAddress + 3;
constexpr std::uint8_t kBusyByte = kMailboxStatus + 3;

std::uint32_t wordAt(FpgaRegisterFile& registers, std::uint8_t address)
{
    return registers.word(address / 4);
}

} // namespace

bool rangeCovers(std::uint8_t start, std::size_t length, std::uint8_t address)
{
    if (length >= FpgaRegisterFile::kSize)
        return true;
    // The byte subtraction wraps the way the register pointer does: start 250, length 10 covers
    // address 2, since (2 - 250) mod 256 is 8, which is below 10.
    return static_cast<std::uint8_t>(address - start) < length;
}

ModulatorMailbox::ModulatorMailbox(ModulatorCore& core, const FaultPlan& faults) : m_core(core), m_faults(faults)
{
}

void ModulatorMailbox::registersWritten(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers)
{
    // A command is one register write that begins with the data word or with the command word.
    if ((start != kMailboxCommand && start != kMailboxAddress) || !rangeCovers(start, length, kCommandEnd))
        return;
    const std::uint32_t command = wordAt(registers, kMailboxAddress);
    const auto address = static_cast<std::uint16_t>(command & 0xFFFF);
    const auto code = static_cast<std::uint16_t>(command >> 16);
    // Every decoded command is counted, also one with an unknown code, which runs nothing and
    // leaves the busy countdown as it was.
    ++m_commands;
    if (code == kMailboxWrite)
        m_core.write(address, wordAt(registers, kMailboxCommand));
    else if (code == kMailboxRead)
        registers.setWord(kMailboxReadData / 4, m_core.read(address));
    else
        return;
    m_busyReads = m_faults.mailboxBusyReads();
}

void ModulatorMailbox::beforeRead(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers)
{
    if (!rangeCovers(start, length, kBusyByte))
        return;
    // A stuck mailbox stays busy however many reads pass. Otherwise the bit is cleared again as
    // soon as the countdown has run out.
    const bool busy = m_faults.mailboxStuck() || m_busyReads > 0;
    if (m_busyReads > 0)
        --m_busyReads;
    const std::uint32_t busyBit = std::uint32_t(kMailboxBusy) << 24;
    const std::uint32_t status = registers.word(kMailboxStatus / 4);
    registers.setWord(kMailboxStatus / 4, busy ? status | busyBit : status & ~busyBit);
}

} // namespace qvusb::emu
