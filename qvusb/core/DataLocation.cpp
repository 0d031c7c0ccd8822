/*
 * Works out the qvusb data directory. Clients take, in order, the data-directory environment
 * variable, a path announced in a file in the runtime directory, share/qvusb relative to the
 * running program, and the install path. The daemon takes the variable, else the program-relative
 * or installed path, with its emulator subdirectory when emulated and that subdirectory exists.
 * Every returned path has its trailing slashes removed, except a lone "/".
 */
#include <qvusb/DataLocation.h>

#include <qvusb/QvUsbSocketProtocol.h>
#include <qvusb/UniqueFd.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// Where share/qvusb lies from the directory of the programs, the same in the build tree as in an
// installation, so that a program finds the data that was built or installed with it.
#ifndef QVUSB_DATA_DIR_FROM_PROGRAMS
#define QVUSB_DATA_DIR_FROM_PROGRAMS "../share/qvusb"
#endif
#ifndef QVUSB_INSTALL_DATA_DIR
#define QVUSB_INSTALL_DATA_DIR "/usr/local/share/qvusb"
#endif

namespace qvusb {

namespace {

namespace fs = std::filesystem;

// An announcement is one short line.
constexpr std::size_t kAnnouncementLimit = 4096;

// Keeps a lone "/", so "/" stays "/" and "/a//" becomes "/a".
std::string withoutTrailingSlashes(std::string directory)
{
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}

std::optional<std::string> fromEnvironment()
{
    const char* value = std::getenv(kQvDataDirVariable);
    // An empty value counts as unset.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return withoutTrailingSlashes(value);
}

std::string runningProgram()
{
    std::error_code error;
    // On failure the result is empty, and the default then falls back to the install path.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.string();
}

bool isDirectory(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

} // namespace

std::string qvusbDefaultDataDirectory(const std::string& programPath)
{
    if (!programPath.empty()) {
        std::error_code error;
        // weakly_canonical resolves the "..", so a program at /opt/x/bin/prog gives
        // /opt/x/share/qvusb when that directory exists.
        const fs::path beside =
            fs::weakly_canonical(fs::path(programPath).parent_path() / QVUSB_DATA_DIR_FROM_PROGRAMS, error);
        if (!error && isDirectory(beside))
            return withoutTrailingSlashes(beside.string());
    }
    return QVUSB_INSTALL_DATA_DIR;
}

std::optional<std::string> qvusbAnnouncedDataDirectory(const std::string& runtimeDirectory)
{
    struct stat directory{};
    // The announcement is used only if it is a regular file (no symbolic link, by O_NOFOLLOW)
    // owned by the owner of the runtime directory. O_NONBLOCK keeps a FIFO in its place from
    // holding the open.
    if (::stat(runtimeDirectory.c_str(), &directory) != 0)
        return std::nullopt;
    const std::string path = runtimeDirectory + "/" + kQvDataDirectoryAnnouncement;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat file{};
    if (!fd.valid() || ::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != directory.st_uid)
        return std::nullopt;
    char text[kAnnouncementLimit];
    // One read of at most 4096 bytes; only the text before the first newline counts.
    const ssize_t got = ::read(fd.get(), text, sizeof(text));
    if (got <= 0)
        return std::nullopt;
    std::string line(text, static_cast<std::size_t>(got));
    line = line.substr(0, line.find('\n'));
    // A relative path is refused.
    if (line.empty() || line.front() != '/')
        return std::nullopt;
    return withoutTrailingSlashes(line);
}

std::string qvusbDataDirectory()
{
    if (std::optional<std::string> named = fromEnvironment())
        return *named;
    if (std::optional<std::string> announced = qvusbAnnouncedDataDirectory(qvRuntimeDirectory()))
        return *announced;
    return qvusbDefaultDataDirectory(runningProgram());
}

std::string qvusbDaemonDataDirectory(bool emulated)
{
    if (std::optional<std::string> named = fromEnvironment())
        return *named;
    const std::string installed = qvusbDefaultDataDirectory(runningProgram());
    const fs::path emulator = fs::path(installed) / kQvEmulatorDataSubdirectory;
    // Without emulation, or without the subdirectory, the installed path is used.
    return emulated && isDirectory(emulator) ? emulator.string() : installed;
}

} // namespace qvusb
