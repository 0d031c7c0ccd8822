#pragma once

#include "zemctl/NetworkCommandOptions.h"

#include "engine/DvbIpSendThread.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace zemctl {

// zemctl send: examines FILE as the playback tab does, then feeds it to the station's DVB-over-IP
// sender, which paces it onto the network; without --loop until all of it has left, with --loop
// until Ctrl+C.
class SendCommand {
public:
    explicit SendCommand(SendOptions options) : m_options(std::move(options)) {}
    int run(std::ostream& out, std::ostream& err) const;

    // The one line kept up to date on a terminal, e.g.
    //   "sending  0:01:05  40.6 MB  5000000 bit/s  ring 51%  Network FIFO Underflow"
    static std::string progressLine(const zem::engine::DvbIpSendCounters& counters, int status,
                                    std::chrono::steady_clock::duration elapsed, std::uint32_t bitrate);

private:
    SendOptions m_options;
};

}  // namespace zemctl
