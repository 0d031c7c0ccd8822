#pragma once

#include "engine/PlayFileModel.h"

#include "qvapi/BoardTypes.h"

#include <optional>

class CQVBoard;

namespace zem::engine {

// One direction's FPGA configurations for the stream kinds that have their own.
struct DirectionFpgaModes {
    _FPGAModeEnum dvb;
    _FPGAModeEnum smpte;
    _FPGAModeEnum raw;
};

// The configuration of `modes` a stream of `kind` needs on a board of `deviceType`; the rule
// below, for either direction.
std::optional<_FPGAModeEnum> streamFpgaMode(StreamFileKind kind, int deviceType, const DirectionFpgaModes& modes);

// Loads `mode` unless it is the one loaded (nothing to do without a mode). Blocks for seconds;
// false: the load failed, and the board's GetLastErrorString says why.
bool programStreamFpga(CQVBoard& board, std::optional<_FPGAModeEnum> mode);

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
