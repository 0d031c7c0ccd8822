#include "ServerThread.h"

#include "Log.h"

#include <cstdio>

namespace qvusb {

ServerThread::ServerThread(const RuntimeDirectory& directory) : m_directory(directory) {}

ServerThread::~ServerThread()
{
    stop();
}

bool ServerThread::initialise(std::string& error)
{
    m_server = std::make_unique<DeviceServer>(m_directory);
    return m_server->initialise(false, error);
}

void ServerThread::start()
{
    m_thread = std::thread([this] { m_server->run(); });
}

void ServerThread::stop()
{
    if (m_server)
        m_server->requestStop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

namespace {

// A board running its firmware that did not start is shown as failed, as a real one would be; one
// still running its loader that did not get its firmware is nobody's business.
bool publishBoard(DeviceServer& server, EmulatedBoard& board, std::string& error)
{
    if (!board.openable())
        return server.addFailedDevice(board.devicePath, "access denied", error);
    if (ntSuccess(board.startStatus))
        return server.addDevice(board.devicePath, *board.driver, error);
    if (board.device->deviceRelease() != kReleaseFirmware)
        return true;
    char reason[64];
    std::snprintf(reason, sizeof(reason), "driver start failed with 0x%08X", board.startStatus);
    return server.addFailedDevice(board.devicePath, reason, error);
}

} // namespace

bool serveEmulatedBoards(DeviceServer& server, EmulatedBoards& boards, std::string& error)
{
    bool published = true;
    boards.publish(
        [&](EmulatedBoard& board) {
            if (published)
                published = publishBoard(server, board, error);
        },
        [&server](EmulatedBoard& board) {
            // The clients of the board that left lose their connections; the board that came
            // back is served afresh under the same path.
            server.post([&server, &board] {
                server.removeDevice(board.devicePath);
                server.removeFailedDevice(board.devicePath);
                std::string failure;
                if (!publishBoard(server, board, failure))
                    logLine(failure);
            });
        });
    return published;
}

} // namespace qvusb
