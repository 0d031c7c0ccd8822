// The modulator core's own register space behind the mailbox: 32-bit words at addresses
// 0..0x8FF, below 0x200 the transmission standard's core, from 0x200 on the RF front end. Mostly
// plain storage; the front end's read-only bits behave like the hardware (the IF stage tunes,
// the synthesizers lock), and latched status bits of the core clear when written with a 1.
//
// Writes are logged (the most recent kWriteLogLimit), so a test sees the order in which hold bits
// and fields were written.
// Not locked: the device calls it with its own lock held.
#pragma once

#include "BoundedLog.h"
#include "FaultPlan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvusb::emu {

struct CoreWrite {
    std::uint16_t address = 0;
    std::uint32_t value = 0;
};

class ModulatorCore {
public:
    static constexpr std::size_t kSize = 0x900;
    static constexpr std::size_t kWriteLogLimit = std::size_t{1} << 16;

    // Front-end registers with a behaviour of their own.
    static constexpr std::uint16_t kIfStageStatus = 0x200; // bit 1: IF stage tuning done
    static constexpr std::uint16_t kIfStage = 0x208;       // bits 0..1 stage code, 2..7 tuning value
    static constexpr std::uint16_t kFrontEndVariant = 0x21F;
    static constexpr std::uint16_t kSynthesizerEnable = 0x302;
    static constexpr std::uint16_t kSynthesizerDivider = 0x303;
    static constexpr std::uint16_t kSynthesizerReference = 0x306;
    static constexpr std::uint16_t kSynthesizerLock = 0x309;
    static constexpr std::uint16_t kLoDivider = 0x700;
    static constexpr std::uint16_t kLoReference = 0x701;
    static constexpr std::uint16_t kLoControl = 0x702;
    static constexpr std::uint16_t kLoLock = 0x704;

    explicit ModulatorCore(const FaultPlan& faults);

    // As the mailbox sees them; a read of an address beyond the space gives 0, a write is dropped.
    std::uint32_t read(std::uint16_t address);
    void write(std::uint16_t address, std::uint32_t value);
    // The FPGA was configured again: every register is lost; the front-end variant is a strap of
    // the board and stays.
    void reconfigure();

    // Scenario and observation.
    std::uint32_t value(std::uint16_t address) const;
    void setValue(std::uint16_t address, std::uint32_t value);
    // Sets `bits` of a status register; a write with any of them set clears those.
    void latchStatus(std::uint16_t address, std::uint32_t bits);
    // Fits another front end: it has tuned nothing yet.
    void setFrontEndVariant(std::uint8_t variant);
    // The 6-bit value the IF stage settles at once it tuned.
    void setIfStageTunedValue(std::uint8_t value) { m_tunedValue = value & 0x3F; }
    // Reads of 0x200 that still see the IF stage tuning after it was started.
    void setIfStageTuningReads(unsigned reads) { m_tuningReads = reads; }
    // Oldest first.
    std::vector<CoreWrite> writes() const { return m_writes.entries(); }
    void clearWrites() { m_writes.clear(); }

private:
    bool loLocked() const;
    bool synthesizerLocked() const;

    const FaultPlan& m_faults;
    std::array<std::uint32_t, kSize> m_words{};
    std::array<std::uint32_t, kSize> m_latched{};
    BoundedLog<CoreWrite> m_writes{kWriteLogLimit};
    std::uint8_t m_variant = 0;
    std::uint8_t m_tunedValue = 40;
    unsigned m_tuningReads = 1;
    // IF stage: tuning asked for and the status reads it still takes; done until the next start.
    // Once done, a read of 0x208 while it still holds the start value gives the settled value.
    bool m_tuning = false;
    unsigned m_tuningLeft = 0;
    bool m_tuned = false;
    // The LO loop ran through a restart (bit 4 of its control low, then high) since power-up.
    bool m_loRestarted = false;
};

} // namespace qvusb::emu
