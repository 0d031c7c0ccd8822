/*
 * Drives the front end's registers through CoreWords and two helpers that share one FrontEndState:
 * Synthesizers for the first IF and LO, and IfBandSelector for the IF band. initialise clears that
 * state, and programOutput records the RF it programmed. applyCalibration reads that RF back to
 * pick the satellite offsets, and it stores the terrestrial SAW offset for the next terrestrial RF
 * programming. readOutput reports from the same state, so calibration should follow the output it
 * belongs to, and initialise resets the SAW offset to 0.
 */
#include "qvapi/RfFrontEnd.h"

#include "qvapi/IqTrim.h"
#include "qvapi/ModulatorInterface.h"
#include "qvapi/OutputBlock.h"

#include <cstdlib>

namespace qvapi {

namespace {

constexpr std::int64_t kFirstIf = 1290000000;
// The LO sits this far above RF + SAW offset (terrestrial) or above RF (satellite), rounded down
// to whole MHz, which leaves the IF at 69.5..70.5 MHz or -100.5..-99.5 MHz.
constexpr std::int64_t kTerrestrialLoDistance = 1220500000;
constexpr std::int64_t kSatelliteLoDistance = 100500000;
constexpr std::int64_t kMegahertz = 1000000;
constexpr std::uint32_t kSatelliteHighBand = 1550000000;
constexpr unsigned kHoldBit = 0;
constexpr unsigned kHighBandBit = 1;
constexpr std::uint32_t kIfConfiguration = 0x3004;
constexpr std::uint32_t kTuningDone = 1u << 1;

// Truncates toward zero; every LO passed here is positive, so this rounds down, e.g. 1720.8 MHz
// becomes 1720 MHz.
std::int64_t wholeMegahertz(std::int64_t frequency)
{
    return (frequency / kMegahertz) * kMegahertz;
}

} // namespace

RfFrontEnd::RfFrontEnd(CoreWords& words, BandKind kind)
    : m_words(words), m_kind(kind), m_synthesizers(words, words.interface(), m_state),
      m_bands(words, words.interface(), m_state, kind)
{
}

bool RfFrontEnd::hold(bool on)
{
    return m_words.setBit(fe::kControl, kHoldBit, on);
}

bool RfFrontEnd::initialise()
{
    // Each step uses &=, so later steps still run after an earlier one fails; the result only says
    // whether all of them succeeded.
    bool ok = m_words.Write(fe::kReset, 1);
    ok &= m_words.Write(fe::kReset, 0);
    ok &= m_synthesizers.setupLo();
    ok &= m_words.Write(fe::kAttenuator, 0);
    m_state.if2 = 0;
    m_state.ncoOffset = 0;
    if (m_kind == BandKind::Terrestrial) {
        m_state.ifConfiguration = kIfConfiguration;
        ok &= m_words.Write(fe::kIfConfiguration, m_state.ifConfiguration);
        m_state.enableFlags = 0;
        ok &= m_words.Write(fe::kEnable, m_state.enableFlags);
        ok &= m_words.Write(fe::kEnable, m_state.enableFlags);
    }
    m_state.terrestrialRf = 0;
    m_state.satelliteRf = 0;
    m_state.sawOffset = 0;
    return ok;
}

bool RfFrontEnd::programOutput(std::uint8_t mode, std::uint32_t rf, std::int32_t ifFrequency, bool selectBand)
{
    return m_kind == BandKind::Terrestrial ? programTerrestrial(mode, rf, ifFrequency, selectBand)
                                           : programSatellite(mode, rf, ifFrequency, selectBand);
}

bool RfFrontEnd::programTerrestrial(std::uint8_t mode, std::uint32_t rf, std::int32_t ifFrequency, bool selectBand)
{
    // IF mode clears the recorded RF, which makes readOutput report status 0.
    if (mode != kOutputRf) {
        bool ok = m_bands.select(ifFrequency);
        ok &= m_synthesizers.setFirstIfEnabled(false);
        ok &= m_synthesizers.setLoPowerDown(true);
        m_state.terrestrialRf = 0;
        return ok;
    }
    // Worked example with no SAW offset and rf 500.3 MHz: first IF 1290 MHz, LO 500.3 + 1220.5 =
    // 1720.8 MHz rounded down to 1720 MHz, so the band selector gets 1290 - 1720 + 500.3 = 70.3
    // MHz.
    const std::int64_t firstIf = kFirstIf + m_state.sawOffset;
    bool locked = m_synthesizers.setFirstIfEnabled(true);
    locked &= m_synthesizers.setLoPowerDown(false);
    locked &= m_synthesizers.programFirstIf(firstIf);
    const std::int64_t lo = wholeMegahertz(m_state.sawOffset + static_cast<std::int64_t>(rf) + kTerrestrialLoDistance);
    locked &= m_synthesizers.programLo(lo);
    bool ok = locked;
    // On a failed lock the synthesizers are powered down, but the band is still selected and rf is
    // still recorded.
    if (!locked) {
        m_synthesizers.setFirstIfEnabled(false);
        m_synthesizers.setLoPowerDown(true);
    }
    if (selectBand)
        ok &= m_bands.select(firstIf - lo + rf);
    m_state.terrestrialRf = rf;
    return ok;
}

bool RfFrontEnd::programSatellite(std::uint8_t mode, std::uint32_t rf, std::int32_t ifFrequency, bool selectBand)
{
    if (mode != kOutputRf) {
        bool ok = m_bands.select(ifFrequency);
        ok &= m_synthesizers.setLoPowerDown(true);
        m_state.satelliteRf = 0;
        return ok;
    }
    bool ok = m_synthesizers.setLoPowerDown(false);
    // The high-band bit is set only above 1550 MHz, while applyCalibration picks the high-band
    // offsets from 1550 MHz up.
    ok &= m_words.setBit(fe::kControl, kHighBandBit, rf > kSatelliteHighBand);
    // For rf 1200 MHz the LO is 1300.5 MHz rounded down to 1300 MHz, so the band selector gets
    // 1200 - 1300 = -100 MHz.
    const std::int64_t lo = wholeMegahertz(static_cast<std::int64_t>(rf) + kSatelliteLoDistance);
    if (!m_synthesizers.programLo(lo)) {
        m_synthesizers.setLoPowerDown(true);
        ok = false;
    }
    if (selectBand)
        ok &= m_bands.select(static_cast<std::int64_t>(rf) - lo);
    m_state.satelliteRf = rf;
    return ok;
}

bool RfFrontEnd::setLevel(std::int32_t level, const LevelRange& range)
{
    return m_words.Write(fe::kAttenuator, attenuatorWord(level, range));
}

bool RfFrontEnd::applyCalibration(const CALIBRATION& c)
{
    bool ok = writeTrimGain(m_words, fe::kIGain, fe::kIGainHigh, c.iGain);
    ok &= writeTrimGain(m_words, fe::kQGain, fe::kQGainHigh, c.qGain);
    if (m_kind == BandKind::Terrestrial) {
        ok &= writeTrimOffset(m_words, fe::kIOffset, fe::kIOffsetHigh, c.iOffsetLow);
        ok &= writeTrimOffset(m_words, fe::kQOffset, fe::kQOffsetHigh, c.qOffsetLow);
        m_state.sawOffset = c.sawOffset;
        return ok;
    }
    // Uses the RF recorded by the last programSatellite; after IF mode or initialise it is 0, so
    // the low-band offsets apply.
    const bool highBand = m_state.satelliteRf >= kSatelliteHighBand;
    ok &= writeTrimOffset(m_words, fe::kIOffset, fe::kIOffsetHigh, highBand ? c.iOffsetHigh : c.iOffsetLow);
    ok &= writeTrimOffset(m_words, fe::kQOffset, fe::kQOffsetHigh, highBand ? c.qOffsetHigh : c.qOffsetLow);
    return ok;
}

bool RfFrontEnd::readOutput(RFIFOUTPUT& output)
{
    // Status 1 needs a recorded RF and a locked LO, and in the terrestrial form also a locked
    // first IF and bit 1 of the IF stage status. A failed status read only gives status 0, so this
    // always returns true.
    const std::uint32_t rf = m_kind == BandKind::Terrestrial ? m_state.terrestrialRf : m_state.satelliteRf;
    bool locked = rf != 0 && m_synthesizers.loLocked();
    if (m_kind == BandKind::Terrestrial) {
        std::uint32_t status = 0;
        locked = locked && m_synthesizers.firstIfLocked() && m_words.Read(fe::kIfStageStatus, status) &&
                 (status & kTuningDone) != 0;
    }
    output.status = locked ? 1 : 0;
    output.rfFrequency = rf;
    output.ifFrequency = std::abs(m_state.if2);
    return true;
}

} // namespace qvapi
