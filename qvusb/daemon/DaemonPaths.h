// Where the daemon finds the files it loads into devices.
#pragma once

#ifndef QVUSB_DEFAULT_CONFIG_FILE
#define QVUSB_DEFAULT_CONFIG_FILE "/etc/qvusb/qvusb.conf"
#endif

#include <qvusb/DataLocation.h>

#include <string>

namespace qvusb {

// Names the daemon's configuration file (the files boards get at arrival) for tests and clients.
inline constexpr const char* kQvConfigFileVariable = "QVUSB_CONFIG";

// `option` when not empty, else $QVUSB_CONFIG when set, else the installation's file. `named`
// says whether it was named (option or environment) rather than taken by default.
std::string qvusbConfigFile(const std::string& option, bool& named);

} // namespace qvusb
