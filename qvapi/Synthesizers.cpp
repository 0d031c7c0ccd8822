/*
 * Drives the two synthesizers through front-end register words. Each method writes words through
 * CoreWords and pauses through the core's wait. The LO control base, the control word and the
 * enable flags live in the shared FrontEndState, so later writes rebuild whole words from them.
 * setupLo must run before programLo, because programLo ORs the stored control base into its
 * reference word and restartLo starts from the stored control word. The programming methods return
 * true only when every write succeeded and the lock bit came up; a failed write does not stop the
 * writes after it.
 */
#include "qvapi/Synthesizers.h"

#include "qvapi/ModulatorInterface.h"

namespace qvapi {

namespace {

constexpr std::int64_t kReference = 13000000;
constexpr std::int64_t kMegahertz = 1000000;
constexpr std::uint32_t kReferenceDivider = 13;
constexpr std::uint32_t kLoControlBase = 0x40000;
constexpr std::uint32_t kLoControlWord = 0xF0;
constexpr std::uint32_t kLoPowerDown = 1u << 2;
constexpr std::uint32_t kLoRun = 1u << 4;
constexpr std::uint32_t kLoSetupFirst = 0;
constexpr std::uint32_t kLoSetupSecond = 0xF1;
// Largest divider the 9-bit field takes, so frequencies of 512 × 13 MHz = 6656 MHz and above are
// refused.
constexpr std::int64_t kDividerLimit = 0x1FF;
constexpr unsigned kPrescalerBit = 16;
constexpr unsigned kDividerShift = 12;
constexpr std::uint32_t kFirstIfOn = 1u << 0;
// A lock is looked for every 100 ms, for at most 1000 ms; a loop restart holds it 100 ms.
constexpr std::uint32_t kLockPoll = 100;
// Ten waits after the first read: at most eleven reads and 1000 ms of sleeping.
constexpr int kLockWaits = 10;
constexpr std::uint32_t kRestartHold = 100;

} // namespace

Synthesizers::Synthesizers(CoreWords& words, CModulatorInterface& core, FrontEndState& state)
    : m_words(words), m_core(core), m_state(state)
{
}

bool Synthesizers::restartLo()
{
    // The power-down bit follows the last setLoPowerDown, so a restart does not wake a
    // powered-down LO. The run bit is dropped for kRestartHold ms and then set again.
    const std::uint32_t control = m_state.loControlWord | (m_loPoweredDown ? kLoPowerDown : 0);
    bool ok = m_words.Write(fe::kLoControl, control & ~kLoRun);
    m_core.wait(kRestartHold);
    ok &= m_words.Write(fe::kLoControl, control | kLoRun);
    return ok;
}

bool Synthesizers::setupLo()
{
    bool ok = m_words.Write(fe::kLoSetup, kLoSetupFirst);
    ok &= m_words.Write(fe::kLoSetup, kLoSetupSecond);
    // Stored for programLo, which ORs it into every reference word it writes.
    m_state.loControlBase = kLoControlBase;
    ok &= m_words.Write(fe::kLoReference, m_state.loControlBase);
    m_state.loControlWord = kLoControlWord;
    ok &= m_words.Write(fe::kLoControl, m_state.loControlWord);
    // Cleared before the restart so restartLo drives the LO powered up; the final
    // setLoPowerDown(true) leaves it powered down.
    m_loPoweredDown = false;
    ok &= m_words.Write(fe::kLoControl, m_state.loControlWord);
    ok &= restartLo();
    ok &= setLoPowerDown(true);
    return ok;
}

bool Synthesizers::setLoPowerDown(bool down)
{
    // Kept so that restartLo carries the same power-down state in its control words.
    m_loPoweredDown = down;
    return m_words.Write(fe::kLoControl, m_state.loControlWord | (down ? kLoPowerDown : 0));
}

bool Synthesizers::waitForLock(std::uint16_t lockRegister)
{
    // Reads first and sleeps only after a miss; a failed read counts as not locked.
    for (int wait = 0;; ++wait) {
        std::uint32_t value = 0;
        if (m_words.Read(lockRegister, value) && (value & 1u) != 0)
            return true;
        if (wait == kLockWaits)
            return false;
        m_core.wait(kLockPoll);
    }
}

bool Synthesizers::loLocked()
{
    std::uint32_t value = 0;
    return m_words.Read(fe::kLoLock, value) && (value & 1u) != 0;
}

bool Synthesizers::firstIfLocked()
{
    std::uint32_t value = 0;
    return m_words.Read(fe::kFirstIfLock, value) && (value & 1u) != 0;
}

bool Synthesizers::programLo(std::int64_t frequency)
{
    // Example: 1290 MHz gives divider 99 (99 × 13 MHz = 1287 MHz) and fraction 3 from the 3 MHz
    // rest. The prescaler is 1 because 99 > 31, and the divider word is (99 << 12) | 3 = 0x63003.
    // Any part below a whole MHz is dropped.
    const std::int64_t divider = frequency / kReference;
    const std::int64_t fraction = (frequency % kReference) / kMegahertz;
    // Checked before any write, so a refused frequency leaves the LO untouched.
    if (frequency <= 0 || divider > kDividerLimit)
        return false;
    const std::uint32_t prescaler = divider > 31 ? 1u : 0u;
    const std::uint32_t reference =
        (prescaler << kPrescalerBit) | (1u << kDividerShift) | kReferenceDivider | m_state.loControlBase;
    const std::uint32_t dividers = (static_cast<std::uint32_t>(divider) << kDividerShift) |
                                   static_cast<std::uint32_t>(fraction);
    bool ok = true;
    // An unlocked LO is restarted around a first write of both words; the words are then written
    // again in every case.
    if (!loLocked()) {
        ok &= restartLo();
        ok &= m_words.Write(fe::kLoReference, reference);
        ok &= m_words.Write(fe::kLoDivider, dividers);
        ok &= restartLo();
    }
    ok &= m_words.Write(fe::kLoReference, reference);
    ok &= m_words.Write(fe::kLoDivider, dividers);
    // waitForLock is called first, so the lock is waited for even when a write failed.
    return waitForLock(fe::kLoLock) && ok;
}

bool Synthesizers::setFirstIfEnabled(bool on)
{
    // Only bit 0 changes; the other enable bits come from the shared state and are written back
    // with it.
    m_state.enableFlags = on ? (m_state.enableFlags | kFirstIfOn) : (m_state.enableFlags & ~kFirstIfOn);
    return m_words.Write(fe::kEnable, m_state.enableFlags);
}

bool Synthesizers::programFirstIf(std::int64_t frequency)
{
    bool ok = setFirstIfEnabled(true);
    // The divider is the frequency in whole MHz, truncated: 1290 MHz writes 1290.
    ok &= m_words.Write(fe::kFirstIfDivider, static_cast<std::uint32_t>(frequency / kMegahertz));
    ok &= m_words.Write(fe::kFirstIfReference, kReferenceDivider);
    return waitForLock(fe::kFirstIfLock) && ok;
}

} // namespace qvapi
