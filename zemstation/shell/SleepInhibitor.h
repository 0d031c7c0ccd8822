#pragma once

// Keeps the machine from suspending while the station runs: a playing or recording device would
// lose its stream. Holds a systemd-logind "sleep" inhibitor lock, released when the object goes.
// Without a system bus (containers, test machines) there is nothing to hold, and that is fine.

#include <QDBusUnixFileDescriptor>

namespace zem::shell {

class SleepInhibitor {
public:
    SleepInhibitor();
    bool held() const { return m_lock.isValid(); }

private:
    QDBusUnixFileDescriptor m_lock;
};

} // namespace zem::shell
