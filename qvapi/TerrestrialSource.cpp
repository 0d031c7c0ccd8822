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

bool TerrestrialSource::ProgramOutput(const _RFIFOUTPUT& output)
{
    if (!OutputAllowed(output.mode, output.rfFrequency))
        return false;
    bool ok = m_frontEnd.ProgramOutput(output.mode, output.rfFrequency, output.ifFrequency, true);
    ok &= m_frontEnd.SetLevel(output.level, Levels());
    NoteOutput(output.mode, output.level);
    return ok;
}

std::int32_t TerrestrialSource::Initialise()
{
    bool ok = m_frontEnd.Hold(true);
    if (m_coreFirst) {
        ok &= m_standard->Initialise();
        ok &= m_frontEnd.Initialise();
    } else {
        ok &= m_frontEnd.Initialise();
        ok &= m_standard->Initialise();
    }
    // A group whose store cannot be read is left out rather than programmed with guesses.
    const auto modulation = StoredModulation();
    ok &= modulation && ApplyModulationBlock(*modulation);
    const auto calibration = StoredCalibration();
    ok &= calibration && calibrationWithinLimits(*calibration, m_description) &&
          m_frontEnd.ApplyCalibration(*calibration);
    const auto output = StoredOutput();
    ok &= output && ProgramOutput(*output);
    ok &= m_standard->WriteNco(m_frontEnd.State().ncoOffset);
    ok &= m_frontEnd.Hold(false);
    return Status(ok);
}

std::int32_t TerrestrialSource::ApplyOutput(const _RFIFOUTPUT& output)
{
    if (!OutputAllowed(output.mode, output.rfFrequency))
        return source::kRefused;
    bool ok = m_frontEnd.Hold(true);
    ok &= ProgramOutput(output);
    ok &= m_standard->WriteNco(m_frontEnd.State().ncoOffset);
    ok &= m_frontEnd.Hold(false);
    return Status(ok);
}

std::int32_t TerrestrialSource::ApplyCalibration(const _CALIBRATION& calibration)
{
    bool ok = m_frontEnd.Hold(true);
    ok &= m_frontEnd.ApplyCalibration(calibration);
    // The SAW offset moves the first IF: the output is programmed again around it.
    const auto output = StoredOutput();
    ok &= output && ProgramOutput(*output);
    ok &= m_standard->WriteNco(m_frontEnd.State().ncoOffset);
    ok &= m_frontEnd.Hold(false);
    return Status(ok);
}

std::int32_t TerrestrialSource::SetFrequency(std::uint32_t frequency)
{
    if (!OutputAllowed(kOutputRf, frequency))
        return source::kRefused;
    NoteMode(kOutputRf);
    return Status(m_frontEnd.ProgramOutput(kOutputRf, frequency, 0, false));
}

} // namespace qvapi
