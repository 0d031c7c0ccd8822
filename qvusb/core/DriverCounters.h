// The driver's streaming counters in words, for the daemon's log: what was lost, what the system
// refused and how far the transfers in flight had to come down. Any thread.
#pragma once

#include <qvusb/QvUsbProtocol.h>

#include <string>

namespace qvusb {

// One line of the counters that tell of lost or withheld data; empty when all is well.
std::string describeLosses(const QvDriverCounters& counters);

} // namespace qvusb
