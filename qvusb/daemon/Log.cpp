/*
 * Writes each message to standard error as one "qvusbd:"-prefixed line.
 */
#include "Log.h"

#include <cstdio>

namespace qvusb {

void logLine(const std::string& text)
{
    std::fprintf(stderr, "qvusbd: %s\n", text.c_str());
}

} // namespace qvusb
