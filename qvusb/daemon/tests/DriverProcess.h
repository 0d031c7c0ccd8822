#pragma once

// qvusbd as a child process serving emulated boards in a runtime directory the test chose, for
// the tests of the library and of the station that need the real driver process. Its output goes
// to a log file in the data directory, shown when it fails to come up.

#include <chrono>
#include <string>
#include <vector>
#include <sys/types.h>

namespace qvusb::test {

class DriverProcess {
public:
    DriverProcess(std::string runtimeDirectory, std::string dataDirectory);
    // A daemon still running is killed.
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Starts `qvusbd --emulate types` with the further `options` (for example `--config FILE`)
    // and waits until `sockets` sockets exist; with no types, qvusbd serves the USB boards it
    // finds. The empty string on success, else what went wrong.
    std::string start(const std::string& types, std::size_t sockets, const std::vector<std::string>& options = {});
    // Sends `signal` and waits for the end; false when it did not end within `limit`.
    bool stop(int signal, int& status, std::chrono::milliseconds limit);
    // SIGTERM, as when the driver is stopped: its sockets go away as when its devices leave.
    bool stop();
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    std::string log() const;

    static std::size_t socketCount(const std::string& directory);

private:
    std::string m_runtimeDirectory;
    std::string m_dataDirectory;
    std::string m_logPath;
    pid_t m_pid = -1;
};

} // namespace qvusb::test
