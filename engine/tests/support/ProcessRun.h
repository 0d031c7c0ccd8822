#pragma once

// Running another program from a test and collecting what it printed.

#include <string>
#include <sys/types.h>
#include <vector>

namespace zem::engine::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not end normally
    std::string out;
    std::string err;
};

// A program started with stdin from /dev/null and its output collected in files, waited for
// later; the test can signal it meanwhile. A process still running at destruction is killed.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched in PATH when it has no slash); false when it cannot be started,
    // with the reason in wait()'s err.
    bool start(const std::vector<std::string>& argv);
    pid_t pid() const { return m_pid; }
    ProcessResult wait();

private:
    std::string m_directory;
    std::string m_startError;
    pid_t m_pid = -1;
};

// Runs argv[0] to its end.
ProcessResult runProcess(const std::vector<std::string>& argv);
// The path of an executable in PATH, empty when there is none.
std::string findInPath(const std::string& name);

}  // namespace zem::engine::test
