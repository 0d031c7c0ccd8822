#pragma once

// qvusbd serving emulated boards in a runtime directory of the test's own. The directory is made
// by the test (the station watches it); the daemon is stopped with SIGTERM so that its sockets
// go away as they do when the driver ends or a device leaves.

#include <string>
#include <sys/types.h>

namespace zem::shell::test {

class DriverProcess {
public:
    DriverProcess(std::string runtimeDirectory, std::string dataDirectory);
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Starts `qvusbd --emulate types` and waits until `sockets` sockets exist. The empty string
    // on success, else what went wrong.
    std::string start(const std::string& types, std::size_t sockets);
    // SIGTERM and wait for the end; false when it did not end in time.
    bool stop();
    bool running() const { return m_pid > 0; }

    static std::size_t socketCount(const std::string& directory);

private:
    std::string log() const;

    std::string m_runtimeDirectory;
    std::string m_dataDirectory;
    std::string m_logPath;
    pid_t m_pid = -1;
};

} // namespace zem::shell::test
