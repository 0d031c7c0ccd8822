// qvusbd: serves the boards of this family to the device library over Unix sockets.
#include "DaemonOptions.h"
#include "DeviceServer.h"
#include "EmulatedBoards.h"
#include "Log.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <cstdio>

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
    if (options->emulatedTypes.empty()) {
        logLine("no USB back end is built yet; use --emulate to serve emulated boards");
        return 1;
    }

    // Before any thread starts, so that only the loop's signalfd sees the stop signals.
    DeviceServer::blockStopSignals();

    RuntimeDirectory directory;
    const std::string dir = options->runtimeDir.empty() ? qvRuntimeDirectory() : options->runtimeDir;
    if (!directory.prepare({dir, options->group}, error)) {
        logLine(error);
        return 1;
    }
    EmulatedBoards boards(options->emulatedTypes, directory.path());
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
        for (EmulatedBoard& board : boards.boards()) {
            if (!server.addDevice(board.devicePath, *board.driver, error)) {
                logLine(error);
                return 1;
            }
        }
        server.run();
    }
    boards.stop();
    logLine("stopped");
    return 0;
}
