// The socket side of the daemon: one listening Unix stream socket per device and one epoll loop
// for all of them. Requests are dispatched on the loop's thread, one connection at a time, so a
// device sees the requests of several clients interleaved exactly as they arrive.
#pragma once

#include "DeviceSession.h"
#include "RuntimeDirectory.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvusb {

class DriverDevice;

class DeviceServer {
public:
    explicit DeviceServer(const RuntimeDirectory& directory);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Sets up the loop; with `handleSignals` SIGTERM and SIGINT end it (the caller blocks them in
    // every thread first, see blockStopSignals).
    bool initialise(bool handleSignals, std::string& error);
    // Serves `driver` under the socket named after `devicePath`. A socket left behind by a daemon
    // that died is replaced; one that still answers is not.
    bool addDevice(const std::string& devicePath, DriverDevice& driver, std::string& error);

    // Runs until a stop signal or requestStop(); then closes every connection (each closes its
    // device handle) and removes the sockets.
    void run();
    // Safe from any thread.
    void requestStop();

    std::vector<std::string> socketPaths() const;

    static void blockStopSignals();

private:
    struct Listener {
        int fd = -1;
        std::string socketPath;
        DriverDevice* driver = nullptr;
    };
    struct Connection {
        int fd = -1;
        std::unique_ptr<DeviceSession> session;
        std::vector<std::uint8_t> output;
        std::size_t outputSent = 0;
        bool closing = false;
    };

    void accept(Listener& listener);
    void serviceConnection(int fd, std::uint32_t events);
    // Returns false when the connection is finished.
    bool readFrom(Connection& connection);
    bool flush(Connection& connection);
    void updateInterest(Connection& connection);
    void dropConnection(int fd);
    void shutdown();

    const RuntimeDirectory& m_directory;
    int m_epoll = -1;
    int m_wake = -1;
    int m_signals = -1;
    std::map<int, Listener> m_listeners;
    std::map<int, Connection> m_connections;
};

} // namespace qvusb
