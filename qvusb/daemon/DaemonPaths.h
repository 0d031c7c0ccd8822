// Where the daemon finds the files it loads into devices.
#pragma once

#include <string>

namespace qvusb {

// $QVUSB_DATA_DIR when set, otherwise the data directory of the installation.
std::string qvusbDataDirectory();

} // namespace qvusb
