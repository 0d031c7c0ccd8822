#pragma once

#include "zemctl/CommandLine.h"

#include "engine/FilePassLoop.h"

#include <ostream>
#include <utility>

namespace zemctl {

// zemctl loop: examines IN as the playback tab does when a file is opened, applies the play-start
// settings and runs the play thread's file passes into OUT instead of a device.
class LoopCommand {
public:
    explicit LoopCommand(LoopOptions options) : m_options(std::move(options)) {}
    int run(std::ostream& out, std::ostream& err) const;

    static zem::engine::PassSettings settingsFor(const LoopOptions& options);

private:
    LoopOptions m_options;
};

}  // namespace zemctl
