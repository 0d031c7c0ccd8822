#pragma once

#include "streamlens/Views.h"

#include <cstdint>
#include <string>

namespace zem::engine {

class NetworkSourceModel;
class PlayFileModel;

// The playback tab's "File Information" tree: one root item, the file's name, with the
// examination's figures as children, expanded.
class FileInformationTree {
public:
    // Empties tree and renders model into it. separator is the locale's thousands character.
    static void show(const PlayFileModel& model, CTreeCtrl& tree, const std::string& separator = ".");
    // The same for the network input: its protocol and port, then what examination found.
    static void show(const NetworkSourceModel& model, CTreeCtrl& tree, const std::string& separator = ".");

    // value in decimal with separator before its last 3, 6 and 9 digits (1234567 → 1.234.567);
    // longer numbers keep their leading digits ungrouped.
    static std::string groupThousands(std::uint64_t value, const std::string& separator = ".");

    // "Playtime: +/- …sec": seconds with two decimals, half a hundredth added first so that the
    // shown time leans up rather than to the nearest hundredth.
    static std::string playTimeText(std::int64_t playTimeMs);

    // "Bit rate: " and the measured bitrate, or "- (No PCR's)" when there was none.
    static std::string bitrateText(double measuredBitrate, const std::string& separator = ".");
};

}  // namespace zem::engine
