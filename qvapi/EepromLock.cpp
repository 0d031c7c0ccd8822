#include "qvapi/EepromLock.h"

#include "qvapi/Device.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qvapi {

namespace {

// One mutex per lock file for the life of the process: boards come and go, their devices keep
// their names.
std::mutex& localMutexFor(const std::string& lockFile)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard<std::mutex> guard(registryMutex);
    std::unique_ptr<std::mutex>& entry = registry[lockFile];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

int openLockFile(const std::string& lockFile)
{
    // Created by whoever comes first; the mode is set explicitly so that the umask of that
    // process does not lock out the other members of the driver's group.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd >= 0) {
        (void)::fchmod(fd, 0660);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) // flock works on a descriptor opened for reading as well
        fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd;
}

bool lockWithin(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

std::string EepromLock::lockFileFor(const std::string& devicePath)
{
    const std::string socketPath = socketPathForDevicePath(devicePath);
    return socketPath.empty() ? std::string() : socketPath + ".eeprom-lock";
}

EepromLock::EepromLock(const std::string& devicePath)
{
    const std::string lockFile = lockFileFor(devicePath);
    m_local = std::unique_lock<std::mutex>(localMutexFor(lockFile.empty() ? devicePath : lockFile));
    m_fd = lockFile.empty() ? -1 : openLockFile(lockFile);
    if (m_fd < 0) {
        m_acquired = true;
        return;
    }
    if (lockWithin(m_fd, kWaitLimit)) {
        m_acquired = true;
        return;
    }
    // A descriptor the lock could not be taken on: distinguish "stuck holder" from "locks not
    // supported here" (some file systems refuse flock), where the local mutex is all there is.
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    m_acquired = error != EWOULDBLOCK && error != EINTR;
}

EepromLock::~EepromLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace qvapi
