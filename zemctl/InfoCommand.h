#pragma once

#include "zemctl/CommandLine.h"

#include <ostream>
#include <utility>

namespace zemctl {

// zemctl info: the playback tab's examination of a file, then the whole file through the decoder;
// prints the three trees as the station shows them, or the same data as JSON.
class InfoCommand {
public:
    explicit InfoCommand(InfoOptions options) : m_options(std::move(options)) {}
    int run(std::ostream& out, std::ostream& err) const;

private:
    InfoOptions m_options;
};

}  // namespace zemctl
