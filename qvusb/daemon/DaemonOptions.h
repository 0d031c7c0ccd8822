// Command line of qvusbd.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvusb {

struct DaemonOptions {
    std::vector<std::uint16_t> emulatedTypes; // empty: real devices through the USB back end
    std::string runtimeDir;                   // empty: QVUSB_RUNTIME_DIR or the default
    std::string group;                        // owner group of the runtime directory
    bool help = false;
};

// Returns no value and sets `error` when the arguments are not understood.
std::optional<DaemonOptions> parseDaemonOptions(const std::vector<std::string>& arguments, std::string& error);
std::string daemonUsage();

} // namespace qvusb
