#pragma once

#include "zemctl/CommandLine.h"

#include <ostream>
#include <utility>

namespace zemctl {

// zemctl record and zemctl monitor: claims a board, loads the FPGA configuration for transport
// streams and sets the record registers as the record tab does (serial input, time stamping, the
// PID filter table), resets the record FIFO and runs the station's recording engine: into OUT (or
// a ring of numbered files), or, for monitor, through the analysis only. Ends at the limit, on
// Ctrl+C or on a failure, with the file closed and holding whole packets.
class RecordCommand {
public:
    // monitor: no file; output is ignored.
    RecordCommand(RecordOptions options, bool monitor) : m_options(std::move(options)), m_monitor(monitor) {}
    int run(std::ostream& out, std::ostream& err) const;

private:
    RecordOptions m_options;
    bool m_monitor;
};

}  // namespace zemctl
