#pragma once

#include "zemctl/DeviceCommandOptions.h"

#include <ostream>

namespace zemctl {

// zemctl modulator: claims a board entry like the station does and shows or sets its modulator
// through the board's DvbSource commands, the ones the modulator pages send.
class ModulatorCommand {
public:
    explicit ModulatorCommand(ModulatorOptions options) : m_options(std::move(options)) {}
    int run(std::ostream& out, std::ostream& err) const;

private:
    ModulatorOptions m_options;
};

// The lamps of the standard's modulator page that a core status word lights, in bit order:
// "In Sync", "TS Overflow", ...
std::vector<std::string> statusFlagNames(ModulatorKind kind, std::uint32_t status);

} // namespace zemctl
