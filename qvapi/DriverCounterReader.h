#pragma once

// The driver's streaming counters of one device (record overflow, failed and refused transfers,
// halted captures, transfers in flight): what a station or a test rig reads to learn whether the
// driver lost or held back stream data. The driver answers from its own state, so reading them
// neither waits for the device nor disturbs a process that uses the board.

#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <qvusb/QvUsbProtocol.h>

namespace qvapi {

// Reads the counters of the device at `devicePath` over a connection of its own. TRUE with
// `counters` filled; FALSE with the reason in the library's last-error text (a path of no
// device, a driver that cannot be reached or an answer too short to be the record).
QVAPI_API BOOL readDriverCounters(const char* devicePath, qvusb::QvDriverCounters* counters);

} // namespace qvapi
