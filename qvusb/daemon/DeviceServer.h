// The socket side of the daemon: one listening Unix stream socket per device and one epoll loop
// for all of them that moves frames. Each connection runs its requests on its own worker thread,
// one at a time and answered in order, so a request that blocks in the driver holds only its own
// connection; requests of several clients reach a device interleaved as they arrive. Stream data
// and FIFO state requests, which the driver serves from memory, run on the loop itself.
//
// Who may connect is decided when a connection is accepted (see PeerAccess): root, the daemon's
// user and the members of the devices' group. Each user holds at most kMaxConnectionsPerUser
// connections and the daemon at most kMaxConnections; a refused peer gets one reply whose status
// says why (STATUS_ACCESS_DENIED, or STATUS_INSUFFICIENT_RESOURCES for a limit), then the
// connection closes. Each connection's buffers are bounded by the frame limits of the protocol,
// and one connection is served for at most a turn (kTurnBytes received, kTurnFrames answered on
// the loop) before the others that are ready get theirs.
#pragma once

#include "ConnectionQuota.h"
#include "DeviceSession.h"
#include "OwnedFile.h"
#include "PeerAccess.h"
#include "ReplyBuffer.h"
#include "RequestWorker.h"
#include "RuntimeDirectory.h"
#include <qvusb/UniqueFd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvusb {

class DriverDevice;

class DeviceServer {
public:
    // Each connection has a thread; a local client must not be able to start them without bound.
    static constexpr std::size_t kMaxConnections = 256;
    // A station holds a connection or two per board it uses; this leaves room for several
    // stations and scripts of one user, and for other users beside them.
    static constexpr std::size_t kMaxConnectionsPerUser = 32;
    // One connection's turn on the loop, before the other ready connections are served.
    static constexpr std::size_t kTurnBytes = 1u << 20;
    static constexpr std::size_t kTurnFrames = 64;

    explicit DeviceServer(const RuntimeDirectory& directory);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Sets up the loop; with `handleSignals` SIGTERM and SIGINT end it (the caller blocks them in
    // every thread first, see blockStopSignals).
    bool initialise(bool handleSignals, std::string& error);
    // Serves `driver` under the socket named after `devicePath`. A socket left behind by a daemon
    // that died is replaced; one that still answers is not.
    // Socket and lock file belong to the devices' group when there is one (see RuntimeDirectory).
    // Beside the socket goes "<socket name>.eeprom-lock" (mode 0660), which clients lock around
    // requests that belong together; it is removed with the socket.
    bool addDevice(const std::string& devicePath, DriverDevice& driver, std::string& error);
    // A device that is present but cannot be used is not served; the regular file
    // "<socket name>.failed" (mode 0640) tells clients about it until removeFailedDevice or the end.
    bool addFailedDevice(const std::string& devicePath, const std::string& reason, std::string& error);
    void removeFailedDevice(const std::string& devicePath);
    // Tells clients which directory the drivers load files from (kQvDataDirectoryAnnouncement,
    // mode 0640, its absolute path), so that they look for the same files; removed at the end.
    bool announceDataDirectory(const std::string& directory, std::string& error);
    // Ends every connection of the device (their clients see the connection close), then removes
    // its socket and lock file. Call it on the loop's thread (see post) or before run().
    void removeDevice(const std::string& devicePath);

    // Runs `task` on the loop's thread, in posting order; safe from any thread. Tasks still
    // queued when the loop ends are run by it before the shutdown.
    void post(std::function<void()> task);
    // Runs what was posted after the loop ended; call it on the thread that ran the loop.
    void runPostedTasks() { runPosted(); }

    // Runs until a stop signal or requestStop(); then closes every connection (each closes its
    // device handle) and removes the sockets.
    void run();
    // Safe from any thread.
    void requestStop();

    std::vector<std::string> socketPaths() const;

    static void blockStopSignals();

private:
    // A small file for clients in the runtime directory, readable by the devices' group, held
    // until the holder goes.
    std::optional<OwnedFile> writeNote(const std::string& path, const std::string& text, std::string& error) const;
    struct Listener {
        std::string devicePath;
        OwnedFile socketFile;
        OwnedFile lockFile;
        UniqueFd fd; // closed before the files go
        DriverDevice* driver = nullptr;
    };
    struct Connection {
        UniqueFd fd;
        int listener = -1;
        uid_t uid = 0; // counted in the quota while the connection lasts
        std::unique_ptr<DeviceSession> session;
        std::unique_ptr<RequestWorker> worker; // after the session: it ends first
        // Headers and small requests arrive here; the rest of a body is received straight into
        // the frame.
        std::vector<std::uint8_t> input;
        std::size_t inputLength = 0; // received
        std::size_t inputUsed = 0;   // parsed
        ReplyBuffer output;
        std::size_t outputSent = 0;
        std::vector<std::uint8_t> spentBody; // the worker's last request, back to the parser
        std::uint32_t interest = 0; // epoll events asked for; 0 = not in the epoll set
        // A request is with the worker. While it is set the loop leaves the connection alone:
        // socket, parser and reply belong to the worker until it clears the flag or queues the
        // connection for the loop.
        std::atomic<bool> busy{false};
        bool closing = false;
        bool peerClosed = false;
        bool drained = false; // the last read emptied the socket
    };

    // The socket name of a device path, or empty (with `error` set) when unusable.
    static std::string socketNameFor(const std::string& devicePath, std::string& error);
    void requestWake();
    void runPosted();
    void closeListener(int fd);
    void accept(Listener& listener);
    // Whether the peer on a freshly accepted connection may have it, and its user; a refused
    // peer is told why, and the caller closes the connection.
    bool admit(int fd, const Listener& listener, uid_t& uid);
    // Adds, changes or removes `fd` in the epoll set; false (errno set) when the system refuses.
    bool watch(int operation, int fd, std::uint32_t events);
    void serviceConnection(int fd, std::uint32_t events);
    void collectFinished();
    // Runs on the connection's worker when its request is done: sends the reply and lets the loop
    // read again without waking it where it can, else queues the connection for the loop.
    void finishRequest(Connection& connection, RequestWorker& worker);
    // Moves the connection on as far as it goes without blocking: sends pending replies, hands
    // the next complete frame to the worker, or asks for more bytes. Returns false when the
    // connection is finished.
    bool advance(Connection& connection);
    enum class Received { Bytes, Nothing, End, Failed };
    // Adds what was received to `received`.
    Received receive(Connection& connection, std::size_t& received);
    bool flush(Connection& connection);
    // False when the connection could not be watched for `events`; it is then dropped.
    bool setInterest(Connection& connection, std::uint32_t events);
    void dropConnection(int fd);
    void shutdown();

    const RuntimeDirectory& m_directory;
    const PeerAccess m_access;
    ConnectionQuota m_quota{kMaxConnectionsPerUser};
    UniqueFd m_epoll;
    UniqueFd m_wake;
    UniqueFd m_signals;
    std::atomic<bool> m_stopRequested{false};
    UniqueFd m_finishedEvent; // workers with a reply ready wake the loop through it
    std::mutex m_finishedMutex;
    std::vector<int> m_finished;
    std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_posted;
    std::map<std::string, OwnedFile> m_failedFiles; // by device path
    OwnedFile m_dataDirectoryAnnouncement;
    std::map<int, Listener> m_listeners;
    // Numbers the pending names sockets are bound under before they take a device's name.
    unsigned m_pendingSockets = 0;
    std::map<int, Connection> m_connections;
};

} // namespace qvusb
