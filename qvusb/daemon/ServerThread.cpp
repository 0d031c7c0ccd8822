#include "ServerThread.h"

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

bool serveEmulatedBoards(DeviceServer& server, EmulatedBoards& boards, std::string& error)
{
    for (EmulatedBoard& board : boards.boards()) {
        const bool added = board.openable() ? server.addDevice(board.devicePath, *board.driver, error)
                                            : server.addFailedDevice(board.devicePath, "access denied", error);
        if (!added)
            return false;
    }
    return true;
}

} // namespace qvusb
