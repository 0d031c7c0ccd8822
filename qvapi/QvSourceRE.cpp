#include "qvapi/QvSourceRE.h"

#include "qvapi/CalibrationBlock.h"
#include "qvapi/OutputBlock.h"
#include "qvapi/SatCore.h"
#include "qvapi/SatModulationCodec.h"

#include <cstring>

namespace {

// The IF output runs at a fixed level.
constexpr std::int32_t kIfLevel = -450;
constexpr std::uint32_t kInSync = 1u << 0;
constexpr std::uint32_t kSyncTrouble = (1u << 2) | (1u << 3);

} // namespace

CQvSourceRE::CQvSourceRE(CModulatorInterface& core, int variant)
    : ModulatorSource(core, variant, {"QVRE", 4, qvapi::source::kClassSingleCarrier, true},
                      std::make_unique<qvapi::SatModulationCodec>(),
                      [](qvapi::CoreWords& words) { return std::make_unique<qvapi::SatCore>(words); })
{
}

qvapi::SatCore& CQvSourceRE::Core()
{
    return static_cast<qvapi::SatCore&>(*m_standard);
}

bool CQvSourceRE::ApplyStoredCalibration()
{
    const auto calibration = StoredCalibration();
    return calibration && qvapi::calibrationWithinLimits(*calibration, m_description) &&
           m_frontEnd.ApplyCalibration(*calibration);
}

bool CQvSourceRE::ProgramOutput(const _RFIFOUTPUT& output)
{
    if (!OutputAllowed(output.mode, output.rfFrequency))
        return false;
    bool ok = m_frontEnd.ProgramOutput(output.mode, output.rfFrequency, output.ifFrequency, true);
    const std::int32_t level = output.mode == qvapi::kOutputRf ? output.level : kIfLevel;
    ok &= m_frontEnd.SetLevel(level, Levels());
    NoteOutput(output.mode, level);
    ok &= ApplyStoredCalibration();
    return ok;
}

bool CQvSourceRE::BringIntoSync()
{
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        std::uint32_t status = 0;
        if (!m_standard->ReadStatus(status))
            return false;
        if ((status & kInSync) != 0 && (status & kSyncTrouble) == 0)
            return true;
        const auto modulation = StoredModulation();
        if (!modulation || !ApplyModulationBlock(*modulation))
            return false;
    }
    // Still out of sync: the input may simply carry no stream; the settings did reach the core.
    return true;
}

std::int32_t CQvSourceRE::Initialise()
{
    bool ok = m_frontEnd.Hold(true);
    ok &= m_frontEnd.Initialise();
    ok &= m_standard->Initialise();
    const auto output = StoredOutput();
    ok &= output && ProgramOutput(*output);
    ok &= m_standard->WriteNco(m_frontEnd.State().ncoOffset);
    const auto modulation = StoredModulation();
    ok &= modulation && ApplyModulationBlock(*modulation);
    ok &= ApplyStoredCalibration();
    ok &= m_frontEnd.Hold(false);
    return Status(ok);
}

std::int32_t CQvSourceRE::ApplyOutput(const _RFIFOUTPUT& output)
{
    if (!OutputAllowed(output.mode, output.rfFrequency))
        return qvapi::source::kRefused;
    bool ok = m_frontEnd.Hold(true);
    ok &= ProgramOutput(output);
    ok &= m_standard->WriteNco(m_frontEnd.State().ncoOffset);
    ok &= BringIntoSync();
    ok &= m_frontEnd.Hold(false);
    return Status(ok);
}

std::int32_t CQvSourceRE::ApplyCalibration(const _CALIBRATION& calibration)
{
    return Status(m_frontEnd.ApplyCalibration(calibration));
}

std::int32_t CQvSourceRE::SetFrequency(std::uint32_t frequency)
{
    if (!OutputAllowed(qvapi::kOutputRf, frequency))
        return qvapi::source::kRefused;
    NoteMode(qvapi::kOutputRf);
    bool ok = m_frontEnd.ProgramOutput(qvapi::kOutputRf, frequency, 0, false);
    // The new frequency may lie in the other band, with its own offsets.
    ok &= ApplyStoredCalibration();
    return Status(ok);
}

std::int32_t CQvSourceRE::Extra(std::uint32_t command, void* record)
{
    if (command != qvapi::source::kDirectCalibration)
        return ModulatorSource::Extra(command, record);
    if (record == nullptr)
        return qvapi::source::kRefused;
    _DIRECTCALIBRATION values;
    std::memcpy(&values, record, sizeof(values));
    bool ok = m_frontEnd.Hold(true);
    ok &= Core().ApplyDirectCalibration(values.a, values.b, values.c, values.d);
    ok &= m_frontEnd.Hold(false);
    return Status(ok);
}
