/*
 * Picks the daemon's configuration file: a non-empty option, else a non-empty QVUSB_CONFIG, else
 * the built-in default, with named false.
 */
#include "DaemonPaths.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <cstdlib>

namespace qvusb {

std::string qvusbConfigFile(const std::string& option, bool& named)
{
    named = true;
    if (!option.empty())
        return option;
    const char* value = std::getenv(kQvConfigFileVariable);
    if (value && *value)
        return value;
    named = false;
    return QVUSB_DEFAULT_CONFIG_FILE;
}

} // namespace qvusb
