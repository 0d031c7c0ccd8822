#pragma once

// The DVB-S, DSNG and DVB-S2 modulator source ("QVRE", core marker 4). Its front end mixes the
// IF straight to RF; its calibration picks the offsets of the band the output is in, and it takes
// direct trim values (command 41).

#include "qvapi/ModulatorSource.h"

namespace qvapi {
class SatCore;
}

class QVAPI_API CQvSourceRE : public qvapi::ModulatorSource {
public:
    // Attempts to bring the core into sync after a new output, with the stored modulation.
    static constexpr int kSyncAttempts = 3;

    CQvSourceRE(CModulatorInterface& core, int variant);

protected:
    std::int32_t initialise() override;
    std::int32_t applyOutput(const RFIFOUTPUT& output) override;
    std::int32_t applyCalibration(const CALIBRATION& calibration) override;
    std::int32_t setFrequency(std::uint32_t frequency) override;
    std::int32_t extra(std::uint32_t command, void* record) override;

private:
    // Output with band selection, the level (a fixed one in IF mode) and the stored calibration
    // for the output's band.
    bool programOutput(const RFIFOUTPUT& output);
    bool applyStoredCalibration();
    bool bringIntoSync();
    qvapi::SatCore& core();
};
