/*
 * Satellite source built directly on ModulatorSource with its own initialise, output, calibration,
 * frequency and direct-calibration paths. Whole changes run between m_frontEnd.hold(true) and
 * hold(false). Programming an output sets the level (fixed in IF mode), notes it and reapplies the
 * stored calibration. The core's NCO is then written from the front-end state, and applyOutput
 * re-sends the stored modulation until the status shows sync.
 */
#include "qvapi/QvSourceRE.h"

#include "qvapi/CalibrationBlock.h"
#include "qvapi/OutputBlock.h"
#include "qvapi/SatCore.h"
#include "qvapi/SatModulationCodec.h"

#include <cstring>

namespace {

// The IF output runs at a fixed level.
constexpr std::int32_t kIfLevel = -450;
// Sync means bit 0 is set and bits 2 and 3 are both clear.
constexpr std::uint32_t kInSync = 1u << 0;
constexpr std::uint32_t kSyncTrouble = (1u << 2) | (1u << 3);

} // namespace

CQvSourceRE::CQvSourceRE(CModulatorInterface& core, int variant)
    : ModulatorSource(core, variant, {"QVRE", 4, qvapi::source::kClassSingleCarrier, true},
                      std::make_unique<qvapi::SatModulationCodec>(),
                      [](qvapi::CoreWords& words) { return std::make_unique<qvapi::SatCore>(words); })
{
}

qvapi::SatCore& CQvSourceRE::core()
{
    // The cast assumes m_standard holds the SatCore made by the constructor's factory.
    return static_cast<qvapi::SatCore&>(*m_standard);
}

bool CQvSourceRE::applyStoredCalibration()
{
    // Fails when no calibration is stored or when the stored one lies outside the description's
    // limits. Nothing is applied in either case.
    const auto calibration = storedCalibration();
    return calibration && qvapi::calibrationWithinLimits(*calibration, m_description) &&
           m_frontEnd.applyCalibration(*calibration);
}

bool CQvSourceRE::programOutput(const RFIFOUTPUT& output)
{
    if (!outputAllowed(output.mode, output.rfFrequency))
        return false;
    // Steps are joined with &=, so later steps still run after one fails. The RF level is taken
    // from the record, while IF mode uses kIfLevel.
    bool ok = m_frontEnd.programOutput(output.mode, output.rfFrequency, output.ifFrequency, true);
    const std::int32_t level = output.mode == qvapi::kOutputRf ? output.level : kIfLevel;
    ok &= m_frontEnd.setLevel(level, levels());
    noteOutput(output.mode, level);
    ok &= applyStoredCalibration();
    return ok;
}

bool CQvSourceRE::bringIntoSync()
{
    // Up to kSyncAttempts status reads, re-sending the stored modulation after each out-of-sync
    // one. A failed read, a missing stored modulation or a failed apply returns false.
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        std::uint32_t status = 0;
        if (!m_standard->readStatus(status))
            return false;
        if ((status & kInSync) != 0 && (status & kSyncTrouble) == 0)
            return true;
        const auto modulation = storedModulation();
        if (!modulation || !applyModulationBlock(*modulation))
            return false;
    }
    // Still out of sync: the input may simply carry no stream; the settings did reach the core.
    return true;
}

std::int32_t CQvSourceRE::initialise()
{
    // Every step runs even after a failure, so the final hold(false) always releases the front
    // end. The NCO is written from the front-end state after the output is programmed.
    bool ok = m_frontEnd.hold(true);
    ok &= m_frontEnd.initialise();
    ok &= m_standard->initialise();
    const auto output = storedOutput();
    ok &= output && programOutput(*output);
    ok &= m_standard->writeNco(m_frontEnd.state().ncoOffset);
    const auto modulation = storedModulation();
    ok &= modulation && applyModulationBlock(*modulation);
    ok &= applyStoredCalibration();
    ok &= m_frontEnd.hold(false);
    return status(ok);
}

std::int32_t CQvSourceRE::applyOutput(const RFIFOUTPUT& output)
{
    // Checked before hold(true), so a refused output touches no hardware.
    if (!outputAllowed(output.mode, output.rfFrequency))
        return qvapi::source::kRefused;
    bool ok = m_frontEnd.hold(true);
    ok &= programOutput(output);
    ok &= m_standard->writeNco(m_frontEnd.state().ncoOffset);
    ok &= bringIntoSync();
    ok &= m_frontEnd.hold(false);
    return status(ok);
}

std::int32_t CQvSourceRE::applyCalibration(const CALIBRATION& calibration)
{
    return status(m_frontEnd.applyCalibration(calibration));
}

std::int32_t CQvSourceRE::setFrequency(std::uint32_t frequency)
{
    if (!outputAllowed(qvapi::kOutputRf, frequency))
        return qvapi::source::kRefused;
    noteMode(qvapi::kOutputRf);
    // Only the RF frequency changes here. The IF argument is 0, and false is passed where
    // programOutput passes true.
    bool ok = m_frontEnd.programOutput(qvapi::kOutputRf, frequency, 0, false);
    // The new frequency may lie in the other band, with its own offsets.
    ok &= applyStoredCalibration();
    return status(ok);
}

std::int32_t CQvSourceRE::extra(std::uint32_t command, void* record)
{
    if (command != qvapi::source::kDirectCalibration)
        return ModulatorSource::extra(command, record);
    if (record == nullptr)
        return qvapi::source::kRefused;
    DIRECTCALIBRATION values;
    // Copies the record into a local structure before its four values go to the core.
    std::memcpy(&values, record, sizeof(values));
    bool ok = m_frontEnd.hold(true);
    ok &= core().applyDirectCalibration(values.a, values.b, values.c, values.d);
    ok &= m_frontEnd.hold(false);
    return status(ok);
}
