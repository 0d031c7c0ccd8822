/*
 * Runs the qvusbd binary as a child process for tests, with standard input from /dev/null and both
 * output streams going to a log file in the data directory. start spawns it and polls the runtime
 * directory until enough finished sockets exist, adding the log to any failure message. stop sends
 * a signal and polls for the exit through waitForExit, and the destructor kills and reaps whatever
 * is still running. m_pid is the shared state: it is positive while a child may still need
 * reaping, and -1 once the child has been reaped or was never started.
 */
#include "DriverProcess.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace qvusb::test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls waitpid without blocking, every 5 ms. It returns true once the child is reaped into
// status, and false when limit passes or waitpid fails with anything but EINTR; a 100 ms limit
// gives about 20 polls.
bool waitForExit(pid_t pid, int& status, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return done == pid;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

DriverProcess::DriverProcess(std::string runtimeDirectory, std::string dataDirectory)
    : m_runtimeDirectory(std::move(runtimeDirectory)), m_dataDirectory(std::move(dataDirectory)),
      m_logPath(m_dataDirectory + "/qvusbd.log")
{
}

DriverProcess::~DriverProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // The blocking wait reaps the killed child so it does not linger as a zombie.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

// Counts socket entries whose names are not pending names. With the error_code overloads, a
// missing or unreadable directory counts 0 instead of throwing.
std::size_t DriverProcess::socketCount(const std::string& directory)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error))
        if (entry.is_socket(error) && !qvIsPendingSocketName(entry.path().filename().string()))
            ++count;
    return count;
}

std::string DriverProcess::log() const
{
    std::ifstream in(m_logPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DriverProcess::start(const std::string& types, std::size_t sockets, const std::vector<std::string>& options)
{
    std::error_code ignored;
    fs::create_directories(m_dataDirectory, ignored);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The log is truncated on each start, so log() shows only this run.
    posix_spawn_file_actions_addopen(&actions, 1, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open of fd 1, so stderr duplicates the log descriptor and not the test's own
    // stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argv{QVUSBD_PATH, "--runtime-dir", m_runtimeDirectory};
    if (!types.empty())
        argv.insert(argv.end(), {"--emulate", types});
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    // These pointers point into argv's strings, which must stay alive until posix_spawn returns.
    for (std::string& argument : argv)
        args.push_back(argument.data());
    args.push_back(nullptr);
    // posix_spawn reports failure through its return value, not errno, hence strerror(spawned)
    // below.
    const int spawned = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return std::string("cannot start qvusbd: ") + std::strerror(spawned);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (socketCount(m_runtimeDirectory) < sockets) {
        int status = 0;
        // A child that has already exited is reaped here, and m_pid is reset so the destructor
        // does not signal a reaped pid.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return "qvusbd ended at start: " + log();
        }
        // On timeout m_pid stays set, so the destructor or a later stop still ends the process.
        if (std::chrono::steady_clock::now() >= deadline)
            return "qvusbd serves no boards after 10 s: " + log();
        std::this_thread::sleep_for(10ms);
    }
    return std::string();
}

bool DriverProcess::stop(int signal, int& status, std::chrono::milliseconds limit)
{
    if (m_pid <= 0 || ::kill(m_pid, signal) != 0)
        return false;
    // On timeout the pid is kept, which leaves the child to the destructor's SIGKILL.
    if (!waitForExit(m_pid, status, limit))
        return false;
    m_pid = -1;
    return true;
}

bool DriverProcess::stop()
{
    int status = 0;
    return stop(SIGTERM, status, 10s);
}

} // namespace qvusb::test
