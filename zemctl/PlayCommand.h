#pragma once

#include "zemctl/BoardListing.h"
#include "zemctl/BoardName.h"
#include "zemctl/CommandLine.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zemctl {

// Which board zemctl play takes: an entry of the listing, or the demo board.
using PlayBoardChoice = BoardChoice;

// zemctl play: examines FILE as the playback tab does when a file is opened, claims a board,
// loads the FPGA configuration for transport streams and sets the play registers as the tab
// does, applies the adaptations to the decoder, and plays through the station's play engine
// until the data has left the device, the device goes, or Ctrl+C stops it.
class PlayCommand {
public:
    explicit PlayCommand(PlayOptions options) : m_options(std::move(options)) {}
    int run(std::ostream& out, std::ostream& err) const;

    // The named entry (BoardName); without a name the first free entry; the demo board when asked
    // for.
    static PlayBoardChoice choose(const std::vector<BoardEntry>& entries, const PlayOptions& options);

private:
    PlayOptions m_options;
};

}  // namespace zemctl
