#pragma once

// The RF and IF output settings of a modulator source: the record of commands 22, 23, 37 and 38,
// its block at 18 and the factory values.

#include "qvapi/DvbSourceRecords.h"
#include "qvapi/StartupStore.h"

namespace qvapi {

inline constexpr StartupBlockLayout kOutputLayout{18, 27, 61592};
inline constexpr std::uint8_t kOutputIf = 0;
inline constexpr std::uint8_t kOutputRf = 1;

StartupBlock outputBlock(const RFIFOUTPUT& output);
// Mode, frequencies and level; the status byte is 0.
RFIFOUTPUT outputFrom(const StartupBlock& block);
RFIFOUTPUT factoryOutput(bool satellite);

} // namespace qvapi
