#include "DaemonPaths.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <cstdlib>

#ifndef QVUSB_DEFAULT_DATA_DIR
#define QVUSB_DEFAULT_DATA_DIR "/usr/local/share/qvusb"
#endif

namespace qvusb {

std::string qvusbDataDirectory()
{
    const char* value = std::getenv(kQvDataDirVariable);
    return (value && *value) ? std::string(value) : std::string(QVUSB_DEFAULT_DATA_DIR);
}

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
