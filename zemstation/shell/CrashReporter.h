#pragma once

// Writes a local problem report when the station crashes (SIGSEGV, SIGBUS, SIGABRT, SIGFPE,
// SIGILL) or runs out of memory: the signal, the program version and a backtrace, in
// $XDG_STATE_HOME/zemstation (or ~/.local/state/zemstation). Reports stay on the machine; nothing
// is sent anywhere. Installed for the life of the object, first thing in main.

#include <csignal>
#include <new>
#include <string>

namespace zem::shell {

class CrashReporter {
public:
    CrashReporter();
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    bool installed() const { return m_installed; }
    // The file this process's report goes to.
    const std::string& reportPath() const;

    // The directory reports go to for the current environment.
    static std::string reportDirectory();

private:
    static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

    bool m_installed = false;
    struct sigaction m_previous[std::size(kSignals)] = {};
    stack_t m_previousStack = {};
    std::new_handler m_previousNewHandler = nullptr;
};

} // namespace zem::shell
