#pragma once

#include "qvapi/Export.h"

#include <cstdint>
#include <sys/types.h>

namespace qvapi {

// Start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat); 0 when it
// cannot be read. Together with the pid it names one process even after the pid is recycled.
QVAPI_API std::uint64_t processStartTime(pid_t pid);

// A process of another user is alive too (EPERM). When a start time was recorded at claim time,
// a process with the same pid but a different start time is a newcomer and the owner is gone.
QVAPI_API bool isProcessAlive(pid_t pid, std::uint64_t recordedStartTime);

} // namespace qvapi
