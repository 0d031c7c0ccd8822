#pragma once

#include "zemctl/CommandLine.h"

#include <ostream>

namespace zemctl {

// zemctl boards: finds the boards as the station does at start and lists the store's entries.
class BoardsCommand {
public:
    explicit BoardsCommand(BoardsOptions options) : m_options(options) {}
    int run(std::ostream& out, std::ostream& err) const;

private:
    BoardsOptions m_options;
};

}  // namespace zemctl
