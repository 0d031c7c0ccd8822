#pragma once

// The calibration settings of a modulator source (the analogue IF trim): the record of commands
// 24, 25 and 26, its block at 0, the factory values and the limits the trim registers take.

#include "qvapi/DvbSourceRecords.h"
#include "qvapi/StartupStore.h"

namespace qvapi {

inline constexpr StartupBlockLayout kCalibrationLayout{0, 18, 60592};

StartupBlock calibrationBlock(const CALIBRATION& calibration);
CALIBRATION calibrationFrom(const StartupBlock& block);
CALIBRATION factoryCalibration(bool satellite);

// True when every value lies within the description's limits: the trim registers take no more,
// and a value beyond them would spill into the neighbouring bits.
bool calibrationWithinLimits(const CALIBRATION& calibration, const DVBSOURCEDESCRIPTION& description);

} // namespace qvapi
