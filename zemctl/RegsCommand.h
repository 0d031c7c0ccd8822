#pragma once

#include "zemctl/BoardListing.h"
#include "zemctl/BoardName.h"
#include "zemctl/CommandLine.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zemctl {

// zemctl regs: claims a board like the station does, reads its register words and prints the
// lines of the register view, then gives the board back.
class RegsCommand {
public:
    explicit RegsCommand(RegsOptions options) : m_options(options) {}
    int run(std::ostream& out, std::ostream& err) const;

    // The named entry; without a name the first free entry, or the demo board when none is free.
    static BoardChoice choose(const std::vector<BoardEntry>& entries, const std::optional<BoardName>& name);

private:
    RegsOptions m_options;
};

}  // namespace zemctl
