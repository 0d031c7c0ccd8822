// The FPGA's mailbox to the modulator core: a register write that begins at 164 with a command
// word (core address, code 1 read), or at 160 with a data word and then the command word (code 2
// write), runs at once on the core; bit 0 of byte 171 then shows busy for as many status reads as
// the fault plan asks, and a read's data word is at 172..175. Not locked: the device calls it with its own lock held.
#pragma once

#include "FaultPlan.h"
#include "FpgaRegisterFile.h"
#include "ModulatorCore.h"

#include <cstddef>
#include <cstdint>

namespace qvusb::emu {

class ModulatorMailbox {
public:
    ModulatorMailbox(ModulatorCore& core, const FaultPlan& faults);

    // After a register write of `length` bytes from `start`: the command it carries runs.
    void registersWritten(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers);
    // Before a register read of `length` bytes from `start`: a read that takes in the busy bit is
    // one status read.
    void beforeRead(std::uint8_t start, std::size_t length, FpgaRegisterFile& registers);

    unsigned commands() const { return m_commands; }

private:
    ModulatorCore& m_core;
    const FaultPlan& m_faults;
    unsigned m_busyReads = 0;
    unsigned m_commands = 0;
};

// True when the register range [start, start + length) takes in `address` (the 256-byte file
// wraps, as the pointer does).
bool rangeCovers(std::uint8_t start, std::size_t length, std::uint8_t address);

} // namespace qvusb::emu
