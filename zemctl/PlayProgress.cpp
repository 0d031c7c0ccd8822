/*
 * Builds the single progress line for zemctl play from a play status snapshot: the state word,
 * elapsed time as h:mm:ss, the position across the whole file, loop count, bitrate, FIFO fill and
 * the engine's error text.
 */
#include "zemctl/PlayProgress.h"

#include "engine/PlayRegisters.h"

#include <chrono>
#include <cstdio>

namespace zemctl {

using zem::engine::PlayState;

namespace {

const char* stateWord(PlayState state)
{
    switch (state) {
    case PlayState::Buffering:
        return "buffering";
    case PlayState::Playing:
        return "playing";
    case PlayState::Paused:
        return "paused";
    case PlayState::Draining:
        return "draining";
    case PlayState::Idle:
        break;
    }
    return "idle";
}

}  // namespace

std::string PlayProgress::line(const zem::engine::PlayStatus& status, std::uint32_t bitrate, int decoderPacketSize)
{
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(status.elapsed).count();
    double position = 0;
    // A position is computed only when the engine reports a fraction through the play range and
    // the file size is nonzero; otherwise 0% is shown. E.g. startByte 1000, range 2000 bytes,
    // fraction 0.5 and size 4000 give (1000 + 1000) * 100 / 4000 = 50%.
    if (const auto fraction = status.rangeFraction(); fraction && status.fileSize > 0)
        position = (static_cast<double>(status.startByte) + *fraction * static_cast<double>(status.rangeLength())) *
                   100.0 / static_cast<double>(status.fileSize);
    const double fill = static_cast<double>(status.deviceFifoLevel) * 100.0 / zem::engine::PlayStatus::kDeviceFifoBytes;
    char text[256];
    std::snprintf(text, sizeof(text), "%s  %lld:%02lld:%02lld  pos %.1f%%  loop %llu  %u bit/s  FIFO %.0f%%  %s",
                  stateWord(status.state), seconds / 3600, seconds / 60 % 60, seconds % 60, position,
                  static_cast<unsigned long long>(status.loopCount), bitrate, fill,
                  zem::engine::playErrorText(status.playErrors, status.outputRunning, decoderPacketSize));
    return text;
}

}  // namespace zemctl
