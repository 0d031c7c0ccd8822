// qvusbd: serves the boards of this family to the device library over Unix sockets.
#include "DaemonOptions.h"
#include "DaemonPaths.h"
#include "DeviceFileTable.h"
#include "DeviceServer.h"
#include "EmulatedBoards.h"
#include "ServerThread.h"
#include "Log.h"
#include "UsbBoards.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <pthread.h>

namespace {

using namespace qvusb;

// Named once the other threads have started, which would otherwise inherit the name: so the
// socket loop's share of the CPU is told apart from the request workers' and the boards'.
void runLoop(DeviceServer& server)
{
    pthread_setname_np(pthread_self(), "qvusbd-socket");
    server.run();
}

// The drivers' settings: the data directory and, where there is one, the table of files boards
// get at arrival. Real boards always use a table: without the configuration file it is empty,
// and a board then does not start, as its entry is missing. Emulated boards use a named one, else
// the one that comes with the emulator's images (emulator.conf in their directory), else none and
// come up as they are. False when a named file or any file present cannot be used.
bool driverConfig(const DaemonOptions& options, bool emulated, DriverConfig& config)
{
    config.dataDirectory = qvusbDaemonDataDirectory(emulated);
    config.report = [](const std::string& line) { logLine(line); };
    bool named = false;
    std::string path = qvusbConfigFile(options.configFile, named);
    if (emulated && !named) {
        path = config.dataDirectory + "/" + kQvEmulatorConfigName;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            logLine("emulated boards get no files at arrival: no " + path);
            return true;
        }
        named = true;
        config.startFilesOptional = true;
    }
    bool missing = false;
    std::string error;
    std::optional<DeviceFileTable> table = DeviceFileTable::load(path, missing, error);
    if (!table || (missing && named)) {
        logLine(missing ? "configuration " + path + " not found" : "configuration " + error);
        return false;
    }
    if (missing)
        logLine("no configuration " + path + ": boards get no firmware nor FPGA image and do not start");
    else
        logLine("configuration " + path + ": " + std::to_string(table->size()) + " start files, data directory " +
                config.dataDirectory);
    config.startFiles = std::make_shared<const DeviceFileTable>(std::move(*table));
    return true;
}

int runEmulatedBoards(const DaemonOptions& options, const RuntimeDirectory& directory)
{
    std::string error;
    DriverConfig config;
    if (!driverConfig(options, true, config))
        return 1;
    EmulatedBoards boards(directory.path(), options.emulatedBoards, config);
    if (!boards.start(error)) {
        logLine(error);
        return 1;
    }
    {
        // The server goes before the boards: its connections close their device handles.
        DeviceServer server(directory);
        if (!server.initialise(true, error) || !server.announceDataDirectory(config.dataDirectory, error)) {
            logLine(error);
            return 1;
        }
        if (!serveEmulatedBoards(server, boards, error)) {
            boards.unpublish();
            logLine(error);
            return 1;
        }
        runLoop(server);
        boards.unpublish();
    }
    boards.stop();
    return 0;
}

int runUsbBoards(const DaemonOptions& options, const RuntimeDirectory& directory)
{
    std::string error;
    DriverConfig config;
    if (!driverConfig(options, false, config))
        return 1;
    DeviceServer server(directory);
    if (!server.initialise(true, error) || !server.announceDataDirectory(config.dataDirectory, error)) {
        logLine(error);
        return 1;
    }
    UsbBoards boards(server, config);
    if (!boards.start(error)) {
        logLine(error);
        return 1;
    }
    // Boards come and go while the loop runs; none at all is fine, the daemon waits for them.
    runLoop(server);
    boards.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qvusb;
    std::string error;
    const auto options = parseDaemonOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "qvusbd: %s\n%s", error.c_str(), daemonUsage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(daemonUsage().c_str(), stdout);
        return 0;
    }

    // Before any thread starts, so that only the loop's signalfd sees the stop signals.
    DeviceServer::blockStopSignals();

    RuntimeDirectory directory;
    const std::string dir = options->runtimeDir.empty() ? qvRuntimeDirectory() : options->runtimeDir;
    if (!directory.prepare({dir, options->group}, error)) {
        logLine(error);
        return 1;
    }
    const int status = options->emulatedBoards.empty() ? runUsbBoards(*options, directory) : runEmulatedBoards(*options, directory);
    if (status == 0)
        logLine("stopped");
    return status;
}
