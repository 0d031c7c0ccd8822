/*
 * Measures CPU time from /proc stat files and getrusage, writes filler configuration images, and
 * runs and claims the driver side for the benchmarks. Daemon::start spawns the daemon with stdin
 * from /dev/null and stdout and stderr in a log, then polls its runtime directory until a socket
 * appears or the child exits. ClaimedBoard::open marks the first free board used, writes images
 * for its model, then gets the board. Its destructor undoes these steps in reverse, and only those
 * that succeeded.
 */
#include "BenchProcess.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<StatLine> readStat(const std::string& path)
{
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may hold blanks and parentheses; the fields after it start past the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    // The fields start two bytes past the last ')', after the blank. For "12 (a b) S 1 ..." the
    // name is "a b" and parsing starts at "S".
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > text.size())
        return std::nullopt;
    StatLine line;
    line.name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // Field 3 is the state; utime is field 14, stime field 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Fields the text lacks leave utime or stime at 0. Ticks become seconds by the clock rate, so
    // 250 ticks at 100 per second give 2.5 s.
    line.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return line;
}

double processCpuSeconds(pid_t pid)
{
    const auto line = readStat("/proc/" + std::to_string(pid) + "/stat");
    // A stat file that cannot be read, as for a process that has exited, counts as 0 seconds.
    return line ? line->cpuSeconds : 0;
}

std::map<long, StatLine> threadCpuSeconds(pid_t pid)
{
    std::map<long, StatLine> threads;
    std::error_code error;
    // With the error_code form, a missing task directory gives an empty map rather than an
    // exception. A thread that exits before its stat is read is skipped.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string tid = entry.path().filename().string();
        if (const auto line = readStat(entry.path().string() + "/stat"))
            threads[std::strtol(tid.c_str(), nullptr, 10)] = *line;
    }
    return threads;
}

double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool writeConfigurationFiles(const std::string& directory, const std::string& model,
                             std::initializer_list<const char*> suffixes)
{
    for (const char* suffix : suffixes) {
        std::ofstream out(directory + "/" + model + suffix, std::ios::binary);
        // 64 KiB of one repeated byte per suffix. The stream check after the write catches a
        // failed open as well as a failed write.
        out << std::string(65536, '\xA5');
        if (!out)
            return false;
    }
    return true;
}

bool Daemon::start(const std::string& program, const std::string& root, const std::string& types,
                   const std::vector<std::string>& extra)
{
    std::vector<std::string> argv{program, "--emulate", types, "--runtime-dir", root + "/run"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened on descriptor 1 before the dup2, so stderr ends up in the same log file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = root + "/qvusbd.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn takes args[0] as a path and does no PATH search.
    const int spawned = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", m_who.c_str(), program.c_str(), std::strerror(spawned));
        m_pid = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // The runtime directory may not exist yet; the error_code form then yields no entries. Any
        // socket there counts as the daemon serving.
        for (const auto& entry : fs::directory_iterator(root + "/run", error))
            if (entry.is_socket(error))
                return true;
        int status = 0;
        // The child has exited: it is reaped here and m_pid is cleared so stop does nothing.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // On a timeout m_pid stays set, so stop or the destructor still terminates the daemon.
    std::ifstream in(log);
    std::fprintf(stderr, "%s: qvusbd serves no board:\n%s\n", m_who.c_str(),
                 std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).c_str());
    return false;
}

void Daemon::stop()
{
    // -1 means never started, failed to start or already stopped, so the destructor may follow an
    // explicit stop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

ClaimedBoard::~ClaimedBoard()
{
    // The board is released before its claim is cleared, the reverse of open.
    if (m_board)
        CQvBoardManager::Instance()->ReleaseBoard(m_board);
    if (m_claimed)
        m_list->SetBoardUsed(&m_params, FALSE);
}

bool ClaimedBoard::open(const std::string& dataDirectory, std::initializer_list<const char*> suffixes)
{
    CQvBoardManager* manager = CQvBoardManager::Instance();
    m_list = std::make_unique<CQvDeviceList>();
    manager->GetDeviceList(*m_list);
    if (!m_list->GetFirstFreeBoard(&m_params) || !m_list->SetBoardUsed(&m_params, TRUE)) {
        std::fprintf(stderr, "%s: no free board\n", m_who.c_str());
        return false;
    }
    // This is set before the steps that can fail. If open then returns false, the destructor still
    // gives the claim back.
    m_claimed = true;
    m_devicePath = m_params.path ? m_params.path : "";
    const _QVDEVICEINFO* info = m_list->GetDeviceInfo(&m_params);
    // strnlen bounds the name by kDeviceNameLength in case the name has no terminating zero.
    m_modelName = info ? std::string(info->modelName, strnlen(info->modelName, kDeviceNameLength)) : "";
    if (m_modelName.empty() || !writeConfigurationFiles(dataDirectory, m_modelName, suffixes)) {
        std::fprintf(stderr, "%s: cannot write the configuration image\n", m_who.c_str());
        return false;
    }
    m_board = manager->GetBoard(&m_params);
    if (!m_board) {
        std::fprintf(stderr, "%s: GetBoard failed\n", m_who.c_str());
        return false;
    }
    return true;
}

}  // namespace bench
