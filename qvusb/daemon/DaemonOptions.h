// Command line of qvusbd.
#pragma once

#include "EmulatedBoards.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvusb {

struct DaemonOptions {
    std::vector<EmulatedBoardChoice> emulatedBoards; // empty: real devices through the USB back end
    std::string runtimeDir;                   // empty: QVUSB_RUNTIME_DIR or the default
    std::string group;                        // the devices' group: its members may use them
    std::uint64_t inputBitrate = 0;           // record input of emulated boards; 0: their default
    std::string playSinkDirectory;            // where emulated boards write their play output
    std::string configFile;                   // empty: QVUSB_CONFIG or the installation's
    std::string recordSource;                 // the file emulated boards' inputs carry
    bool help = false;
};

// Returns no value and sets `error` when the arguments are not understood.
std::optional<DaemonOptions> parseDaemonOptions(const std::vector<std::string>& arguments, std::string& error);
std::string daemonUsage();

} // namespace qvusb
