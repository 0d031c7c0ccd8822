// qvusbd: serves the boards of this family to the device library over Unix sockets.
#include "DaemonOptions.h"
#include "DaemonPaths.h"
#include "DeviceServer.h"
#include "EmulatedBoards.h"
#include "ServerThread.h"
#include "Log.h"
#include "UsbBoards.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <cstdio>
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

int runEmulatedBoards(const DaemonOptions& options, const RuntimeDirectory& directory)
{
    std::string error;
    EmulatedBoards boards(directory.path(), options.emulatedBoards);
    if (!boards.start(error)) {
        logLine(error);
        return 1;
    }
    {
        // The server goes before the boards: its connections close their device handles.
        DeviceServer server(directory);
        if (!server.initialise(true, error)) {
            logLine(error);
            return 1;
        }
        if (!serveEmulatedBoards(server, boards, error)) {
            logLine(error);
            return 1;
        }
        runLoop(server);
    }
    boards.stop();
    return 0;
}

int runUsbBoards(const RuntimeDirectory& directory)
{
    std::string error;
    DeviceServer server(directory);
    if (!server.initialise(true, error)) {
        logLine(error);
        return 1;
    }
    DriverConfig config;
    config.dataDirectory = qvusbDataDirectory();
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
    const int status = options->emulatedBoards.empty() ? runUsbBoards(directory) : runEmulatedBoards(*options, directory);
    if (status == 0)
        logLine("stopped");
    return status;
}
