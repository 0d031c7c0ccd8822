/*
 * The constructor fills the report path, the version text and an alternate signal stack ahead of
 * time, then installs one handler for the crash signals and a new-handler for failed allocations.
 * Both handlers write through writeReport, which uses only open, write, close and backtrace calls
 * on those prepared buffers. The destructor puts back the previous handlers and stack, but only
 * when installation ran to its end. crashFilePathText backs reportPath and is the source copied
 * into the fixed buffer.
 */
#include "zemstation/shell/CrashReporter.h"

#include "zemstation/shell/ProgramVersion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zem::shell {

namespace {

// Everything the handler needs is prepared at install: inside a signal handler only
// async-signal-safe calls are allowed, so no allocation, no formatting library.
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kVersionCapacity = 64;
constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr int kMaxFrames = 64;

// Fixed-size buffers, so the handler reads them without allocating; the constructor fills them
// before any handler is set.
char crashFilePath[kPathCapacity];
char versionText[kVersionCapacity];
alignas(16) char altStack[kAltStackSize];
std::string crashFilePathText;

// Loops because write may take fewer bytes than asked. EINTR retries; any other error, or zero
// bytes written, gives up silently because there is nobody to tell.
void writeText(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Fills the buffer from its end backwards. Example: -305 gives magnitude 305, stores '5', '0',
// '3', then '-', and writes "-305".
void writeNumber(int fd, long value)
{
    char digits[24];
    int at = sizeof digits;
    digits[--at] = '\0';
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps LONG_MIN from overflowing: 0 minus its unsigned value
    // is its magnitude.
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && at > 1);
    if (negative && at > 0)
        digits[--at] = '-';
    writeText(fd, digits + at);
}

void writeReport(const char* cause, int signalNumber)
{
    // Append mode puts a second report from the same process, such as a signal after an
    // out-of-memory report, after the first instead of over it.
    const int fd = ::open(crashFilePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeText(fd, "Problem report for ZEMstation\nversion: ");
    writeText(fd, versionText);
    writeText(fd, "\nprocess: ");
    writeNumber(fd, static_cast<long>(::getpid()));
    writeText(fd, "\ncause: ");
    writeText(fd, cause);
    // The out-of-memory path passes 0, so its cause line carries no number.
    if (signalNumber > 0) {
        writeText(fd, " ");
        writeNumber(fd, signalNumber);
    }
    writeText(fd, "\nbacktrace:\n");
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    writeText(fd, "\n");
    ::close(fd);
}

void onCrashSignal(int signalNumber)
{
    writeReport("signal", signalNumber);
    // SA_RESETHAND has put the default action back: raising again ends the process as the signal
    // would have, core dump included.
    ::raise(signalNumber);
}

void onOutOfMemory()
{
    writeReport("out of memory", 0);
    // Let the failing allocation throw instead of retrying for ever.
    std::set_new_handler(nullptr);
}

// Creates the whole directory chain; true only if the directory exists afterwards, whether it is
// new or already there.
bool makeDirectories(const std::string& directory)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return !error && std::filesystem::is_directory(directory, error);
}

} // namespace

std::string CrashReporter::reportDirectory()
{
    // Only an absolute XDG_STATE_HOME counts. Example: XDG_STATE_HOME=/var/s gives
    // /var/s/zemstation; unset with HOME=/home/u gives /home/u/.local/state/zemstation; with HOME
    // empty too, /tmp/.local/state/zemstation.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/zemstation";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/zemstation";
}

CrashReporter::CrashReporter()
{
    const std::string directory = reportDirectory();
    if (!makeDirectories(directory)) {
        std::fprintf(stderr, "zemstation: no crash reports, cannot create %s\n", directory.c_str());
        return;
    }
    // One file per process id, so reports from two stations never mix.
    crashFilePathText = directory + "/crash-" + std::to_string(::getpid()) + ".txt";
    // A path too long for the fixed buffer stops installation here: installed() stays false, while
    // reportPath still returns the long path.
    if (crashFilePathText.size() >= kPathCapacity)
        return;
    std::memcpy(crashFilePath, crashFilePathText.c_str(), crashFilePathText.size() + 1);
    const QByteArray version = programProductVersion().toLatin1();
    // snprintf cuts a longer version to 63 characters and always terminates the buffer.
    std::snprintf(versionText, sizeof versionText, "%s", version.constData());

    // The first backtrace loads the unwinder; doing it here keeps that allocation out of the
    // handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    // A stack overflow leaves no room for the handler on the thread's own stack.
    ::sigaltstack(&stack, &m_previousStack);

    struct sigaction action{};
    action.sa_handler = onCrashSignal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK runs the handler on altStack. SA_RESETHAND restores the default action on entry,
    // which onCrashSignal relies on when it raises the signal again.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
    // The previous new-handler is kept so the destructor can restore it.
    m_previousNewHandler = std::set_new_handler(onOutOfMemory);
    // Set last, so the destructor restores anything only after every step above has run.
    m_installed = true;
}

CrashReporter::~CrashReporter()
{
    if (!m_installed)
        return;
    std::set_new_handler(m_previousNewHandler);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    stack_t disabled{};
    disabled.ss_flags = SS_DISABLE;
    ::sigaltstack(m_previousStack.ss_sp ? &m_previousStack : &disabled, nullptr);
}

// Empty when the constructor could not create the report directory.
const std::string& CrashReporter::reportPath() const
{
    return crashFilePathText;
}

} // namespace zem::shell
