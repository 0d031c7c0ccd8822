/*
 * Starts programs with their output captured. findInPath resolves names the way a shell does, and
 * ChildProcess spawns a program into a private temporary directory that holds its stdout and
 * stderr files. wait() reaps the child and reads both files back. runProcess chains start and wait
 * and ignores start's result, because wait() reports a failed start through err.
 */
#include "ProcessRun.h"

#include "streamlens/tests/support/TestFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <spawn.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zem::engine::test {

using streamlens::test::Bytes;
using streamlens::test::readFile;

std::string findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory, as POSIX shells read it.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ChildProcess::ChildProcess()
{
    std::string pattern = "/tmp/zem-child-XXXXXX";
    // mkdtemp fills in the X's in place; if it fails the directory stays empty and start()
    // refuses.
    if (::mkdtemp(pattern.data()))
        m_directory = pattern;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        // The child is killed and reaped before its output files are removed, so it is not left
        // behind as a zombie.
        wait();
    }
    if (!m_directory.empty()) {
        ::unlink((m_directory + "/stdout").c_str());
        ::unlink((m_directory + "/stderr").c_str());
        ::rmdir(m_directory.c_str());
    }
}

bool ChildProcess::start(const std::vector<std::string>& argv)
{
    if (m_directory.empty() || argv.empty()) {
        m_startError = "no directory for the output, or nothing to start";
        return false;
    }
    const std::string outPath = m_directory + "/stdout";
    const std::string errPath = m_directory + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child and truncated, so a second start on the same object
    // overwrites the earlier output.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned).
    const int spawned = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        m_startError = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    return true;
}

ProcessResult ChildProcess::wait()
{
    ProcessResult result;
    if (m_pid <= 0) {
        result.err = m_startError;
        return result;
    }
    int status = 0;
    // Waits again when a signal interrupts the wait.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    // A child ended by a signal, such as the destructor's SIGKILL, leaves exitCode at -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    const Bytes out = readFile(m_directory + "/stdout");
    const Bytes err = readFile(m_directory + "/stderr");
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv)
{
    ChildProcess child;
    child.start(argv);
    return child.wait();
}

}  // namespace zem::engine::test
