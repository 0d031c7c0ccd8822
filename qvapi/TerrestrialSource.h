#pragma once

// The command sequences the terrestrial and cable modulator sources share: their front end makes
// RF from a first IF at 1290 MHz plus the SAW offset, and their calibration moves that IF.

#include "qvapi/ModulatorSource.h"

namespace qvapi {

class QVAPI_API TerrestrialSource : public ModulatorSource {
protected:
    // `coreFirst`: the core is initialised before the front end (ISDB-T).
    TerrestrialSource(CModulatorInterface& core, int variant, const ModulatorIdentity& identity,
                      std::unique_ptr<ModulationCodec> codec, const CoreFactory& makeCore, bool coreFirst);

    std::int32_t initialise() override;
    std::int32_t applyOutput(const RFIFOUTPUT& output) override;
    std::int32_t applyCalibration(const CALIBRATION& calibration) override;
    std::int32_t setFrequency(std::uint32_t frequency) override;

private:
    // Output with band selection, then the level; false for an output the description does not allow.
    bool programOutput(const RFIFOUTPUT& output);

    const bool m_coreFirst;
};

} // namespace qvapi
