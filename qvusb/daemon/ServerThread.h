// A device server whose loop runs on a thread of its own, for programs and tests that want the
// driver's sockets inside their own process (qvusbd itself runs the loop on its main thread).
#pragma once

#include "DeviceServer.h"
#include "EmulatedBoards.h"

#include <memory>
#include <string>
#include <thread>

namespace qvusb {

class ServerThread {
public:
    explicit ServerThread(const RuntimeDirectory& directory);
    // Stops the loop if it still runs.
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Sets the server up without signal handling; devices are added through server() before
    // start().
    bool initialise(std::string& error);
    DeviceServer& server() { return *m_server; }
    void start();
    // Asks the loop to end, waits for it and frees the server, which closes every connection
    // and removes the sockets. The drivers the server was given must outlive this call.
    void stop();

private:
    const RuntimeDirectory& m_directory;
    std::unique_ptr<DeviceServer> m_server;
    std::thread m_thread;
};

// Serves each emulated board: an openable one on its socket, the others as failed devices, as
// a board the system refuses to hand over would be.
bool serveEmulatedBoards(DeviceServer& server, EmulatedBoards& boards, std::string& error);

} // namespace qvusb
