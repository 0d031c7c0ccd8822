#include "DeviceServer.h"

#include "DriverDevice.h"
#include "Log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvusb {

namespace {

constexpr std::size_t kReadChunk = 64u << 10;

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool makeAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file whose daemon is gone refuses connections; one that accepts is still served.
bool socketIsLive(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return live;
}

} // namespace

DeviceServer::DeviceServer(const RuntimeDirectory& directory) : m_directory(directory) {}

DeviceServer::~DeviceServer()
{
    shutdown();
    if (m_signals >= 0)
        ::close(m_signals);
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void DeviceServer::blockStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that disappears while a reply is being sent must not kill the daemon.
    std::signal(SIGPIPE, SIG_IGN);
}

bool DeviceServer::initialise(bool handleSignals, std::string& error)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0) {
        error = systemError("epoll set-up");
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    if (handleSignals) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        m_signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (m_signals < 0) {
            error = systemError("signalfd");
            return false;
        }
        event.data.fd = m_signals;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_signals, &event);
    }
    return true;
}

bool DeviceServer::addDevice(const std::string& devicePath, DriverDevice& driver, std::string& error)
{
    const std::string name = qvSocketNameForPath(devicePath);
    if (name.empty() || name.find('/') != std::string::npos) {
        error = "device path unusable as a socket name: " + devicePath;
        return false;
    }
    const std::string socketPath = m_directory.fileFor(name);
    sockaddr_un address{};
    if (!makeAddress(socketPath, address)) {
        error = "socket path too long: " + socketPath;
        return false;
    }
    struct stat info{};
    if (::lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = socketPath + " exists and is not a socket";
            return false;
        }
        if (socketIsLive(address)) {
            error = socketPath + " is served by another daemon";
            return false;
        }
        logLine("replacing stale socket " + socketPath);
        ::unlink(socketPath.c_str());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("socket");
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath.c_str(), 0660) != 0 || ::listen(fd, 16) != 0) {
        error = systemError("cannot serve " + socketPath);
        ::close(fd);
        ::unlink(socketPath.c_str());
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    m_listeners[fd] = Listener{fd, socketPath, &driver};
    logLine("serving " + devicePath + " on " + socketPath);
    return true;
}

std::vector<std::string> DeviceServer::socketPaths() const
{
    std::vector<std::string> paths;
    for (const auto& [fd, listener] : m_listeners)
        paths.push_back(listener.socketPath);
    return paths;
}

void DeviceServer::requestStop()
{
    const std::uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof(one)) < 0 && errno != EAGAIN)
        logLine(systemError("stop request"));
}

void DeviceServer::run()
{
    epoll_event events[32];
    bool running = m_epoll >= 0;
    while (running) {
        const int count = ::epoll_wait(m_epoll, events, 32, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            logLine(systemError("epoll_wait"));
            break;
        }
        for (int i = 0; i < count && running; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake || fd == m_signals) {
                if (fd == m_signals) {
                    signalfd_siginfo info{};
                    if (::read(m_signals, &info, sizeof(info)) == sizeof(info))
                        logLine(std::string("stopping on ") + ::strsignal(static_cast<int>(info.ssi_signo)));
                }
                running = false;
            } else if (auto listener = m_listeners.find(fd); listener != m_listeners.end()) {
                accept(listener->second);
            } else if (m_connections.count(fd) != 0) {
                serviceConnection(fd, events[i].events);
            }
        }
    }
    shutdown();
}

void DeviceServer::accept(Listener& listener)
{
    for (;;) {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                logLine(systemError("accept on " + listener.socketPath));
            return;
        }
        Connection& connection = m_connections[fd];
        connection.fd = fd;
        connection.session = std::make_unique<DeviceSession>(*listener.driver);
        if (!connection.session->isOpen())
            logLine("open refused on " + listener.socketPath);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }
}

void DeviceServer::serviceConnection(int fd, std::uint32_t events)
{
    Connection& connection = m_connections[fd];
    bool keep = true;
    if (events & EPOLLOUT)
        keep = flush(connection);
    if (keep && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !connection.closing)
        keep = readFrom(connection);
    if (keep && connection.closing && connection.outputSent == connection.output.size())
        keep = false;
    if (!keep) {
        dropConnection(fd);
        return;
    }
    updateInterest(connection);
}

bool DeviceServer::readFrom(Connection& connection)
{
    std::uint8_t buffer[kReadChunk];
    // Reads stop while replies are waiting, so a client that does not read cannot grow them.
    while (connection.outputSent == connection.output.size()) {
        const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
        if (got == 0) {
            if (connection.session->truncated())
                logLine("connection closed inside a frame");
            return false;
        }
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.output.clear();
        connection.outputSent = 0;
        if (!connection.session->receive(buffer, static_cast<std::size_t>(got), connection.output)) {
            if (connection.session->frameError() != FrameError::None)
                logLine("malformed frame, dropping the connection");
            connection.closing = true;
        }
        if (!flush(connection))
            return false;
        if (connection.closing)
            return connection.outputSent < connection.output.size();
    }
    return true;
}

bool DeviceServer::flush(Connection& connection)
{
    while (connection.outputSent < connection.output.size()) {
        const ssize_t sent = ::send(connection.fd, connection.output.data() + connection.outputSent,
                                    connection.output.size() - connection.outputSent, MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.outputSent += static_cast<std::size_t>(sent);
    }
    if (connection.outputSent == connection.output.size()) {
        connection.output.clear();
        connection.output.shrink_to_fit();
        connection.outputSent = 0;
    }
    return true;
}

void DeviceServer::updateInterest(Connection& connection)
{
    epoll_event event{};
    event.data.fd = connection.fd;
    event.events = connection.outputSent < connection.output.size() ? EPOLLOUT : (EPOLLIN | EPOLLRDHUP);
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

void DeviceServer::dropConnection(int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    // The session's destructor closes the device handle.
    m_connections.erase(fd);
}

void DeviceServer::shutdown()
{
    while (!m_connections.empty())
        dropConnection(m_connections.begin()->first);
    for (auto& [fd, listener] : m_listeners) {
        ::close(fd);
        ::unlink(listener.socketPath.c_str());
    }
    m_listeners.clear();
}

} // namespace qvusb
