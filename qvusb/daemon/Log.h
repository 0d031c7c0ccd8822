// Daemon messages go to standard error, one line each, so that the service manager's journal
// keeps them.
#pragma once

#include <string>

namespace qvusb {

void logLine(const std::string& text);

} // namespace qvusb
