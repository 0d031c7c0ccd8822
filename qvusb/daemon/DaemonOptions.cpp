#include "DaemonOptions.h"

#include "EmulatedBoards.h"

#include <charconv>

namespace qvusb {

namespace {

bool parseTypes(const std::string& list, std::vector<std::uint16_t>& types, std::string& error)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || ec != std::errc() || end != item.data() + item.size() || !EmulatedBoards::isTypeCode(value)) {
            error = "unknown device type '" + item + "'";
            return false;
        }
        types.push_back(static_cast<std::uint16_t>(value));
        start = comma + 1;
    }
    return true;
}

} // namespace

std::string daemonUsage()
{
    return "usage: qvusbd [--emulate TYPE[,TYPE...]] [--runtime-dir DIR] [--group GROUP]\n"
           "  --emulate TYPES     serve emulated boards of these device types (31, 44, 52, 61, 63, 70)\n"
           "  --runtime-dir DIR   directory of the device sockets (default: $QVUSB_RUNTIME_DIR or /run/qvusb)\n"
           "  --group GROUP       group that may use the devices (directory 0770 instead of 0750)\n"
           "  --help              show this text\n";
}

std::optional<DaemonOptions> parseDaemonOptions(const std::vector<std::string>& arguments, std::string& error)
{
    DaemonOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool takesValue = argument == "--emulate" || argument == "--runtime-dir" || argument == "--group";
        if (argument == "--help") {
            options.help = true;
            continue;
        }
        if (!takesValue) {
            error = "unknown argument '" + argument + "'";
            return std::nullopt;
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            error = argument + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (argument == "--emulate") {
            if (!parseTypes(value, options.emulatedTypes, error))
                return std::nullopt;
        } else if (argument == "--runtime-dir") {
            options.runtimeDir = value;
        } else {
            options.group = value;
        }
    }
    return options;
}

} // namespace qvusb
