#pragma once

#include "zemctl/NetworkCommandOptions.h"

#include "engine/DvbIpRecvThread.h"

#include <ostream>
#include <string>
#include <utility>

namespace zemctl {

// zemctl receive: the station's DVB-over-IP receiver into a file, for a number of seconds or
// until Ctrl+C; then what the network did to the datagrams and the rate they came at.
class ReceiveCommand {
public:
    explicit ReceiveCommand(ReceiveOptions options) : m_options(std::move(options)) {}
    int run(std::ostream& out, std::ostream& err) const;

    // The counts as one text, e.g. "lost 0, duplicates 0, late 0, reordered 3, resyncs 0".
    static std::string countsText(const zem::engine::DvbIpRecvCounters& counters);

private:
    ReceiveOptions m_options;
};

}  // namespace zemctl
