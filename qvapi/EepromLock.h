#pragma once

// Keeps an EEPROM "set address, then transfer" pair of one device together: an advisory lock on
// a file named after the device's socket in the driver's runtime directory holds off other
// processes, and a mutex per lock file holds off the other threads of this process. Where the
// lock file cannot be opened, the pair runs under the in-process mutex alone.

#include "qvapi/Export.h"

#include <chrono>
#include <mutex>
#include <string>

namespace qvapi {

class QVAPI_API EepromLock {
public:
    explicit EepromLock(const std::string& devicePath);
    ~EepromLock();
    EepromLock(const EepromLock&) = delete;
    EepromLock& operator=(const EepromLock&) = delete;

    // False when no lock file could be opened; the pair then runs with only this process's lock.
    bool held() const { return m_fd >= 0; }
    // False when another process kept the device's lock longer than kWaitLimit: the pair must
    // not run then, because its address could be replaced in between.
    bool acquired() const { return m_acquired; }

    // Empty for a path that names no device socket.
    static std::string lockFileFor(const std::string& devicePath);

    // An EEPROM pair takes a few control transfers; a holder that keeps the lock this long is stuck.
    static constexpr std::chrono::milliseconds kWaitLimit{10000};

private:
    std::unique_lock<std::mutex> m_local;
    int m_fd = -1;
    bool m_acquired = false;
};

} // namespace qvapi
