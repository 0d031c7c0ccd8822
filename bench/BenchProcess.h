#pragma once

// What the whole-path benchmarks share: the CPU time a process and its threads spent, from /proc,
// and the driver daemon started with a runtime and data directory of its own.

#include "qvapi/DeviceInfo.h"

#include <initializer_list>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class CQVBoard;
class CQvDeviceList;

namespace bench {

// CPU seconds (user plus system) from a /proc stat file, and the command name it gives.
struct StatLine {
    std::string name;
    double cpuSeconds = 0;
};

std::optional<StatLine> readStat(const std::string& path);
double processCpuSeconds(pid_t pid);
// CPU seconds per thread of a process, by thread id.
std::map<long, StatLine> threadCpuSeconds(pid_t pid);
// This process, all its threads.
double ownCpuSeconds();

// Writes a stand-in configuration image per suffix for `model`; the emulated FPGA takes any
// non-empty image.
bool writeConfigurationFiles(const std::string& directory, const std::string& model,
                             std::initializer_list<const char*> suffixes);

// The first free board of the driver's list, claimed in the device store with the stand-in
// configuration images of `suffixes` written for its model, and opened; given back at the end.
class ClaimedBoard {
public:
    // `who` names the program in its messages.
    explicit ClaimedBoard(std::string who) : m_who(std::move(who)) {}
    ~ClaimedBoard();
    ClaimedBoard(const ClaimedBoard&) = delete;
    ClaimedBoard& operator=(const ClaimedBoard&) = delete;

    // false, with a message on stderr, when no board is free, the images cannot be written or the
    // board cannot be opened.
    bool open(const std::string& dataDirectory, std::initializer_list<const char*> suffixes);
    CQVBoard* get() const { return m_board; }
    // The board's device path, for the driver's counters.
    const std::string& devicePath() const { return m_devicePath; }
    const std::string& modelName() const { return m_modelName; }

private:
    std::string m_who;
    std::unique_ptr<CQvDeviceList> m_list;
    _SBoardOpenParams m_params{nullptr, -1};
    bool m_claimed = false;
    CQVBoard* m_board = nullptr;
    std::string m_devicePath;
    std::string m_modelName;
};

// qvusbd serving emulated boards from root/run, its output in root/qvusbd.log; stopped with
// SIGTERM at the end.
class Daemon {
public:
    // `who` names the program in its messages.
    explicit Daemon(std::string who) : m_who(std::move(who)) {}
    ~Daemon() { stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Starts `program --emulate types --runtime-dir root/run extra...` and waits until it serves a
    // board; false, with the daemon's output on stderr, when it does not.
    bool start(const std::string& program, const std::string& root, const std::string& types,
               const std::vector<std::string>& extra);
    void stop();
    pid_t pid() const { return m_pid; }

private:
    std::string m_who;
    pid_t m_pid = -1;
};

}  // namespace bench
