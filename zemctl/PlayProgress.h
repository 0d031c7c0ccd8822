#pragma once

#include "engine/PlayEngine.h"

#include <cstdint>
#include <string>

namespace zemctl {

// The one line zemctl play keeps up to date on a terminal: state, elapsed time, position in the
// file, loop count, output bitrate, device FIFO fill and the device's error state, e.g.
//   "playing  0:01:05  pos 37.5%  loop 3  5000000 bit/s  FIFO 96%  No errors detected"
class PlayProgress {
public:
    static std::string line(const zem::engine::PlayStatus& status, std::uint32_t bitrate, int decoderPacketSize);
};

}  // namespace zemctl
