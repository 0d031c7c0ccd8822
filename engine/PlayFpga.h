#pragma once

#include "engine/PlayFileModel.h"

#include "qvapi/BoardTypes.h"

#include <optional>

class CQVBoard;

namespace zem::engine {

// The FPGA configuration a play of `kind` needs on a board of `deviceType`: SMPTE and raw data
// have their own, everything else plays with the DVB one; the boards with one combined
// configuration (types 44, 52, 61, 63, 66, 67) always use it. None for the demo board (255),
// which has no FPGA to program.
std::optional<_FPGAModeEnum> playFpgaMode(StreamFileKind kind, int deviceType);

// Loads that configuration unless it is the one loaded. Blocks for seconds: the station runs it on
// a worker thread behind its wait dialog, zemctl on its main thread. false: the load failed, and
// the board's GetLastErrorString says why.
bool programPlayFpga(CQVBoard& board, StreamFileKind kind);

}  // namespace zem::engine
