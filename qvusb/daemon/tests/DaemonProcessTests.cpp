/*
 * Runs the built daemon as its own process against a private runtime directory and checks it from
 * outside. `spawnDaemon` starts the executable with that directory in its environment,
 * `waitForSockets` polls the directory until the expected number of served sockets is there, and
 * `waitExit` reaps the process and keeps its exit code. Each test follows the same order: spawn,
 * wait for the sockets, talk to the boards through `SocketChannel`, send SIGTERM, wait for the
 * exit, then look at what the daemon left in the directory.
 */
#include "ServerFixture.h"

#include <qvusb/DataLocation.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvusb::test {
namespace {

// `exitStatus` keeps -1 until `waitExit` sees a normal exit, so a crash or a signal death fails
// any check that expects 0 or 2.
struct Process {
    pid_t pid = -1;
    int exitStatus = -1; // exit code, or -1 when it did not exit normally
};

// Returns a process whose pid is -1 when the spawn fails, which each test asserts against before
// using it. `argv` and `envp` point into the locals `owned` and `environment`, which stay alive
// until `posix_spawn` has copied them.
Process spawnDaemon(const std::vector<std::string>& arguments, const std::string& runtimeDir, bool quiet)
{
    std::vector<std::string> owned = {QVUSBD_PATH};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Copies this process's environment without any existing runtime-directory entry, then appends
    // the chosen one, so the daemon sees exactly one value.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind(std::string(kQvRuntimeDirVariable) + "=", 0) != 0)
            environment.emplace_back(*entry);
    environment.push_back(std::string(kQvRuntimeDirVariable) + "=" + runtimeDir);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With `quiet`, the child's descriptor 2 is reopened onto /dev/null, which hides the usage
    // text and error messages that expected failures print.
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Process process;
    // `posix_spawn` reports failure by its return value, not through errno.
    if (::posix_spawn(&process.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        process.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return process;
}

// Blocks until the process ends. If `waitpid` fails or the process was killed by a signal,
// `exitStatus` stays -1.
void waitExit(Process& process)
{
    int status = 0;
    if (::waitpid(process.pid, &status, 0) == process.pid && WIFEXITED(status))
        process.exitStatus = WEXITSTATUS(status);
}

// The daemon is a separate process: its sockets appear when it is ready, so the test watches
// for them (bounded) instead of sleeping a fixed time.
bool waitForSockets(const std::string& directory, std::size_t count)
{
    // 500 tries of 20 ms bound the wait to about 10 s. The count must equal `count`: a directory
    // that is missing yet yields nothing through `ec` and is tried again, and names that
    // `qvIsPendingSocketName` reports are not counted.
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::size_t found = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
            found += entry.is_socket() && !qvIsPendingSocketName(entry.path().filename().string()) ? 1 : 0;
        if (found == count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(DaemonProcess, ServesEmulatedBoardsAndStopsCleanlyOnSigterm)
{
    const std::string root = makePrivateDirectory();
    const std::string runtime = root + "/qvusb";
    // Two emulated boards, so two sockets are expected.
    Process daemon = spawnDaemon({"--emulate", "44,52"}, runtime, false);
    ASSERT_GT(daemon.pid, 0);
    ASSERT_TRUE(waitForSockets(runtime, 2));

    std::vector<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(runtime))
        if (entry.is_socket() && !qvIsPendingSocketName(entry.path().filename().string()))
            sockets.push_back(entry.path().string());
    for (const std::string& socket : sockets) {
        SocketChannel channel;
        ASSERT_EQ(channel.connect(socket, kTimeout), ChannelResult::Ok);
        ChannelReply reply;
        // Each board answers the version request with the four bytes 4, 5, 0, 0.
        ASSERT_EQ(channel.control(IOCTL_QV_GET_DRIVER_VERSION, {}, 4, reply, kTimeout), ChannelResult::Ok);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.output, (std::vector<std::uint8_t>{4, 5, 0, 0}));
    }

    // A connection left open while the daemon stops is closed by it.
    SocketChannel open;
    ASSERT_EQ(open.connect(sockets.front(), kTimeout), ChannelResult::Ok);
    ChannelReply reply;
    // A connection that has started play is still open when SIGTERM arrives; the daemon must close
    // it itself before `receiveReply` sees `Closed`.
    ASSERT_EQ(open.control(IOCTL_QV_START_PLAY, {}, 0, reply, kTimeout), ChannelResult::Ok);
    ASSERT_EQ(::kill(daemon.pid, SIGTERM), 0);
    waitExit(daemon);
    EXPECT_EQ(daemon.exitStatus, 0);
    EXPECT_EQ(open.receiveReply(reply, kTimeout), ChannelResult::Closed);
    std::size_t remaining = 0;
    std::size_t eeproms = 0;
    for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
        remaining += entry.is_socket() ? 1 : 0;
        eeproms += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(remaining, 0u);
    // After the stop no socket is left, but each of the two boards keeps one regular file.
    EXPECT_EQ(eeproms, 2u); // one image per board, kept for the next start
    std::filesystem::remove_all(root);
}

TEST(DaemonProcess, LoaderBoardsAreServedAndFailedBoardsPublished)
{
    const std::string root = makePrivateDirectory();
    const std::string runtime = root + "/qvusb";
    // Three boards are listed, but the one marked failed gets no socket, so only two are waited
    // for.
    Process daemon = spawnDaemon({"--emulate", "44,52:loader,61:failed"}, runtime, true);
    ASSERT_GT(daemon.pid, 0);
    ASSERT_TRUE(waitForSockets(runtime, 2));

    const std::string guid = kQvDeviceInterfaceGuid;
    const std::string firmware = runtime + "/USB#VID_1D50&PID_8044#1-1#" + guid;
    const std::string loader = runtime + "/USB#VID_1D50&PID_8052#1-2#" + guid;
    const std::string failed = runtime + "/USB#VID_1D50&PID_8061#1-3#" + guid;
    struct Case {
        std::string socket;
        std::vector<std::uint8_t> release;
    };
    // The firmware board reports release 2.0 and the loader board 1.0, as the two bytes of the
    // reply.
    for (const Case& c : {Case{firmware, {2, 0}}, Case{loader, {1, 0}}}) {
        SCOPED_TRACE(c.socket);
        EXPECT_TRUE(std::filesystem::is_regular_file(c.socket + ".eeprom-lock"));
        SocketChannel channel;
        ASSERT_EQ(channel.connect(c.socket, kTimeout), ChannelResult::Ok);
        ChannelReply reply;
        ASSERT_EQ(channel.control(IOCTL_QV_GET_DEVICE_RELEASE, {}, 2, reply, kTimeout), ChannelResult::Ok);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.output, c.release);
    }
    // A failed board is published only as a ".failed" file, with neither a socket nor a lock file.
    EXPECT_FALSE(std::filesystem::exists(failed));
    EXPECT_TRUE(std::filesystem::is_regular_file(failed + ".failed"));
    EXPECT_FALSE(std::filesystem::exists(failed + ".eeprom-lock"));

    ASSERT_EQ(::kill(daemon.pid, SIGTERM), 0);
    waitExit(daemon);
    EXPECT_EQ(daemon.exitStatus, 0);
    // A clean stop removes the lock files and the ".failed" note as well.
    for (const std::string& file : {firmware + ".eeprom-lock", loader + ".eeprom-lock", failed + ".failed"})
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    std::filesystem::remove_all(root);
}

// The daemon says in its runtime directory which data directory its drivers load from, and
// clients told only the runtime directory look there too: the directory named to the daemon, or,
// for emulated boards without one, the emulator's images beside the build's programs. The note
// goes with the daemon.
TEST(DaemonProcess, ClientsLookWhereTheDaemonLoadsFrom)
{
    const std::string root = makePrivateDirectory();
    const std::string named = root + "/data";
    std::filesystem::create_directories(named);
    struct Case {
        const char* name;
        const char* variable; // QVUSB_DATA_DIR of the daemon
        std::string expected;
    };
    const Case cases[] = {
        {"named to the daemon", named.c_str(), named},
        {"the emulator's images", nullptr, qvusbDefaultDataDirectory(QVUSBD_PATH) + "/emulator"},
    };
    // The test's own data-directory setting is saved here and restored after the loop, since each
    // case changes it.
    const char* old = std::getenv(kQvDataDirVariable);
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string runtime = root + "/run";
        if (c.variable)
            ::setenv(kQvDataDirVariable, c.variable, 1);
        else
            ::unsetenv(kQvDataDirVariable);
        // `spawnDaemon` copies the environment at spawn time, so the variable is needed only
        // around the spawn and is unset right after it.
        Process daemon = spawnDaemon({"--emulate", "44"}, runtime, true);
        ::unsetenv(kQvDataDirVariable);
        ASSERT_GT(daemon.pid, 0);
        ASSERT_TRUE(waitForSockets(runtime, 1));
        EXPECT_EQ(qvusbAnnouncedDataDirectory(runtime), c.expected);
        ::setenv(kQvRuntimeDirVariable, runtime.c_str(), 1);
        EXPECT_EQ(qvusbDataDirectory(), c.expected);

        ASSERT_EQ(::kill(daemon.pid, SIGTERM), 0);
        waitExit(daemon);
        EXPECT_EQ(daemon.exitStatus, 0);
        // The note is removed when the daemon stops, so nothing is announced afterwards.
        EXPECT_EQ(qvusbAnnouncedDataDirectory(runtime), std::nullopt);
        ::unsetenv(kQvRuntimeDirVariable);
    }
    if (old)
        ::setenv(kQvDataDirVariable, saved.c_str(), 1);
    std::filesystem::remove_all(root);
}

TEST(DaemonProcess, WithoutBoardsOnTheBusItWaitsForThem)
{
    const std::string root = makePrivateDirectory();
    const std::string runtime = root + "/run";
    // No `--emulate`, so there are no boards and the daemon must keep running rather than exit.
    Process daemon = spawnDaemon({}, runtime, true);
    ASSERT_GT(daemon.pid, 0);
    // The runtime directory appears once the stop signals are taken over.
    for (int attempt = 0; attempt < 500 && !std::filesystem::exists(runtime); ++attempt)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists(runtime));
    // Still running: no exit status to collect.
    int status = 0;
    // `WNOHANG` gives 0 while the child is still alive; a pid here would mean it had already
    // exited.
    EXPECT_EQ(::waitpid(daemon.pid, &status, WNOHANG), 0);
    ASSERT_EQ(::kill(daemon.pid, SIGTERM), 0);
    waitExit(daemon);
    EXPECT_EQ(daemon.exitStatus, 0);
    std::filesystem::remove_all(root);
}

TEST(DaemonProcess, BadArgumentsGiveUsageAndExitTwo)
{
    const std::string root = makePrivateDirectory();
    // Each argument list is malformed in its own way, such as an unknown board type, an empty list
    // entry, a missing value or an unknown suffix, and each must exit with 2.
    const std::vector<std::vector<std::string>> cases = {
        {"--emulate", "45"}, {"--emulate", "44,"}, {"--emulate"}, {"--verbose"}, {"--emulate", "44x"},
        {"--runtime-dir"}, {"--emulate", "44:boot"}, {"--emulate", "44:"}, {"--emulate", ":loader"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        Process daemon = spawnDaemon(arguments, root + "/run", true);
        ASSERT_GT(daemon.pid, 0);
        waitExit(daemon);
        EXPECT_EQ(daemon.exitStatus, 2);
    }
    Process help = spawnDaemon({"--help"}, root + "/run", true);
    waitExit(help);
    EXPECT_EQ(help.exitStatus, 0);
    // Neither the bad argument lists nor `--help` create the runtime directory, so each exits
    // before preparing it.
    EXPECT_FALSE(std::filesystem::exists(root + "/run"));
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace qvusb::test
