/*
 * Implements the terrestrial source's commands on top of ModulatorSource. Each command holds the
 * front end and programs it. It then passes the NCO offset that the front-end state holds to the
 * core standard and releases the hold. Every step runs even after an earlier one failed, so the
 * hold is released on every path, and status(ok) turns the combined result into the returned code.
 * Output requests are checked by outputAllowed before anything is written.
 */
#include "qvapi/TerrestrialSource.h"

#include "qvapi/CalibrationBlock.h"
#include "qvapi/OutputBlock.h"

namespace qvapi {

TerrestrialSource::TerrestrialSource(CModulatorInterface& core, int variant, const ModulatorIdentity& identity,
                                     std::unique_ptr<ModulationCodec> codec, const CoreFactory& makeCore,
                                     bool coreFirst)
    : ModulatorSource(core, variant, identity, std::move(codec), makeCore), m_coreFirst(coreFirst)
{
}

bool TerrestrialSource::programOutput(const RFIFOUTPUT& output)
{
    // Refused before any write. noteOutput is reached only by outputs that pass, whether or not
    // their writes succeeded.
    if (!outputAllowed(output.mode, output.rfFrequency))
        return false;
    bool ok = m_frontEnd.programOutput(output.mode, output.rfFrequency, output.ifFrequency, true);
    ok &= m_frontEnd.setLevel(output.level, levels());
    noteOutput(output.mode, output.level);
    return ok;
}

std::int32_t TerrestrialSource::initialise()
{
    bool ok = m_frontEnd.hold(true);
    if (m_coreFirst) {
        ok &= m_standard->initialise();
        ok &= m_frontEnd.initialise();
    } else {
        ok &= m_frontEnd.initialise();
        ok &= m_standard->initialise();
    }
    // A group whose store cannot be read is left out rather than programmed with guesses.
    const auto modulation = storedModulation();
    ok &= modulation && applyModulationBlock(*modulation);
    const auto calibration = storedCalibration();
    // Calibration is applied only when it lies within the limits of m_description; values outside
    // them count as a failure and are not written.
    ok &= calibration && calibrationWithinLimits(*calibration, m_description) &&
          m_frontEnd.applyCalibration(*calibration);
    const auto output = storedOutput();
    ok &= output && programOutput(*output);
    // Read after the output is programmed, so the core gets the offset that programming left in
    // the front-end state.
    ok &= m_standard->writeNco(m_frontEnd.state().ncoOffset);
    ok &= m_frontEnd.hold(false);
    return status(ok);
}

std::int32_t TerrestrialSource::applyOutput(const RFIFOUTPUT& output)
{
    // Checked before the hold, so a refused output returns kRefused without touching the front
    // end.
    if (!outputAllowed(output.mode, output.rfFrequency))
        return source::kRefused;
    bool ok = m_frontEnd.hold(true);
    ok &= programOutput(output);
    ok &= m_standard->writeNco(m_frontEnd.state().ncoOffset);
    ok &= m_frontEnd.hold(false);
    return status(ok);
}

std::int32_t TerrestrialSource::applyCalibration(const CALIBRATION& calibration)
{
    bool ok = m_frontEnd.hold(true);
    // Every step after this runs even when the calibration write failed, so the hold is still
    // released.
    ok &= m_frontEnd.applyCalibration(calibration);
    // The SAW offset moves the first IF: the output is programmed again around it.
    const auto output = storedOutput();
    ok &= output && programOutput(*output);
    ok &= m_standard->writeNco(m_frontEnd.state().ncoOffset);
    ok &= m_frontEnd.hold(false);
    return status(ok);
}

std::int32_t TerrestrialSource::setFrequency(std::uint32_t frequency)
{
    if (!outputAllowed(kOutputRf, frequency))
        return source::kRefused;
    // Frequency only: no hold, no level and no NCO write. The IF is passed as 0 and the last flag
    // as false, unlike programOutput, and the mode is noted even if programming fails.
    noteMode(kOutputRf);
    return status(m_frontEnd.programOutput(kOutputRf, frequency, 0, false));
}

} // namespace qvapi
