#pragma once

#include "zemctl/BoardListing.h"
#include "zemctl/CommandLine.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zemctl {

// Which board `zemctl regs` reads: an entry of the listing, or the demo board.
struct BoardChoice {
    std::optional<BoardEntry> entry;  // none: the demo board
    std::string error;                // set when the asked-for board cannot be taken
};

// zemctl regs: claims a board like the station does, reads its register words and prints the
// lines of the register view, then gives the board back.
class RegsCommand {
public:
    explicit RegsCommand(RegsOptions options) : m_options(options) {}
    int run(std::ostream& out, std::ostream& err) const;

    // The asked-for entry; without one the first free entry, or the demo board when none is free.
    static BoardChoice choose(const std::vector<BoardEntry>& entries, std::optional<int> requested);

private:
    RegsOptions m_options;
};

}  // namespace zemctl
