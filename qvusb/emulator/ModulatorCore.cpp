/*
 * Models the modulator core's register words as plain storage, with values derived on read. write
 * keeps the latched status bits and notices the local oscillator being started and the IF stage
 * being told to tune. read builds the lock bits from the stored words and the fault plan. A tuning
 * completes after a set number of IF status reads. reconfigure returns everything to zero and
 * requires a fresh LO start before the LO can lock.
 */
#include "ModulatorCore.h"

namespace qvusb::emu {

namespace {

constexpr std::uint32_t kIfTuningDone = 1u << 1;
constexpr std::uint32_t kStageCodeMask = 0x3;
constexpr unsigned kTuningShift = 2;
constexpr std::uint32_t kTuningStart = 63;
constexpr std::uint32_t kSynthesizerOn = 1u << 0;
constexpr std::uint32_t kSynthesizerReferenceValue = 13;
constexpr std::uint32_t kLoPowerDown = 1u << 2;
constexpr std::uint32_t kLoRun = 1u << 4;
constexpr std::uint32_t kLoReferenceMask = 0xFFF;
constexpr unsigned kLoDividerShift = 12;
constexpr std::uint32_t kLoDividerMask = 0x1FF;
constexpr std::uint32_t kLoFractionMask = 0xFFF;
constexpr std::uint32_t kLoFractionLimit = 12;

} // namespace

ModulatorCore::ModulatorCore(const FaultPlan& faults) : m_faults(faults)
{
}

void ModulatorCore::reconfigure()
{
    // The front-end variant, the tuning read count and the record of writes are kept.
    m_words.fill(0);
    m_latched.fill(0);
    m_tuning = false;
    m_tuned = false;
    m_loRestarted = false;
}

void ModulatorCore::setFrontEndVariant(std::uint8_t variant)
{
    m_variant = variant;
    // A variant change abandons a tuning under way and its result.
    m_tuning = false;
    m_tuned = false;
}

std::uint32_t ModulatorCore::value(std::uint16_t address) const
{
    return address < kSize ? m_words[address] : 0;
}

void ModulatorCore::setValue(std::uint16_t address, std::uint32_t value)
{
    if (address < kSize)
        m_words[address] = value;
}

void ModulatorCore::latchStatus(std::uint16_t address, std::uint32_t bits)
{
    if (address >= kSize)
        return;
    // Set in both places, so the bits read as 1 until a write clears them.
    m_latched[address] |= bits;
    m_words[address] |= bits;
}

bool ModulatorCore::loLocked() const
{
    // Locks only after a run-bit start since the last reconfigure, with power-down clear, run set,
    // a reference of 13 in the low 12 bits, a nonzero divider and a fraction of at most 12.
    if (m_faults.loNeverLocks() || !m_loRestarted)
        return false;
    const std::uint32_t control = m_words[kLoControl];
    const std::uint32_t divider = (m_words[kLoDivider] >> kLoDividerShift) & kLoDividerMask;
    const std::uint32_t fraction = m_words[kLoDivider] & kLoFractionMask;
    return (control & kLoPowerDown) == 0 && (control & kLoRun) != 0 &&
           (m_words[kLoReference] & kLoReferenceMask) == kSynthesizerReferenceValue && divider > 0 &&
           fraction <= kLoFractionLimit;
}

bool ModulatorCore::synthesizerLocked() const
{
    // Needs the enable bit, the whole reference word equal to 13 and a nonzero divider.
    return !m_faults.synthesizerNeverLocks() && (m_words[kSynthesizerEnable] & kSynthesizerOn) != 0 &&
           m_words[kSynthesizerReference] == kSynthesizerReferenceValue && m_words[kSynthesizerDivider] != 0;
}

std::uint32_t ModulatorCore::read(std::uint16_t address)
{
    if (address >= kSize)
        return 0;
    switch (address) {
    case kFrontEndVariant:
        // The low byte always shows the variant set for the board.
        return (m_words[address] & ~0xFFu) | m_variant;
    case kLoLock:
        return (m_words[address] & ~1u) | (loLocked() ? 1u : 0u);
    case kSynthesizerLock:
        return (m_words[address] & ~1u) | (synthesizerLocked() ? 1u : 0u);
    case kIfStageStatus:
        // Each status read counts down: with three tuning reads, the first two show not done and
        // the third sets tuned and shows done.
        if (m_tuning) {
            if (m_tuningLeft > 0)
                --m_tuningLeft;
            if (m_tuningLeft == 0) {
                m_tuning = false;
                m_tuned = true;
            }
        }
        return (m_words[address] & ~kIfTuningDone) | (m_tuned ? kIfTuningDone : 0u);
    case kIfStage:
        // Once tuned the stage reports where it settled, until it is written again.
        if (m_tuned && ((m_words[address] >> kTuningShift) & 0x3F) == kTuningStart)
            return (m_words[address] & ~(0x3Fu << kTuningShift)) | (std::uint32_t(m_tunedValue) << kTuningShift);
        return m_words[address];
    default:
        return m_words[address];
    }
}

void ModulatorCore::write(std::uint16_t address, std::uint32_t value)
{
    // Recorded before the range check, so out-of-range writes are logged too.
    m_writes.push({address, value});
    if (address >= kSize)
        return;
    const std::uint32_t latched = m_latched[address];
    if (latched != 0) {
        // Latched bits clear where a 1 is written and otherwise stay as they are.
        const std::uint32_t kept = m_words[address] & latched & ~value;
        m_latched[address] &= ~value;
        m_words[address] = (value & ~latched) | kept;
        return;
    }
    if (address == kLoControl) {
        const bool wasRunning = (m_words[address] & kLoRun) != 0;
        // Set only on a 0-to-1 run transition and cleared only by reconfigure.
        if (!wasRunning && (value & kLoRun) != 0)
            m_loRestarted = true;
    }
    // Starting the tuning (value 63) clears "done" until the stage has settled; other values
    // written afterwards leave it.
    if (address == kIfStage && ((value >> kTuningShift) & 0x3F) == kTuningStart) {
        // With no tuning reads configured, the stage is tuned at once.
        m_tuning = m_tuningReads > 0;
        m_tuned = m_tuningReads == 0;
        m_tuningLeft = m_tuningReads;
    }
    m_words[address] = value;
}

} // namespace qvusb::emu
