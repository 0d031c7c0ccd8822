#include "DeviceServer.h"

#include "DriverDevice.h"
#include "Log.h"

#include <algorithm>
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

// Enough for the header and the whole of a small request; a larger body goes straight into its
// frame, in steps that keep the memory it commits close to what has arrived.
constexpr std::size_t kReadChunk = 4u << 10;
constexpr std::size_t kBodyStep = 256u << 10;
// Each connection has a thread; a local client must not be able to start them without bound.
constexpr std::size_t kMaxConnections = 256;

// Stream data and the FIFO state are served from the driver's rings without waiting for the
// device: they run on the loop, which saves two thread hand-offs for each of the thousands of
// such requests a second that a stream brings. Anything that may wait goes to the worker.
bool runsOnLoop(const RequestHeader& header)
{
    return header.kind == FrameKind::Ioctl && (isPlayDataCode(header.code) || isRecordDataCode(header.code) ||
                                               header.code == IOCTL_QV_GET_FIFO_STATUS);
}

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
    if (m_finishedEvent >= 0)
        ::close(m_finishedEvent);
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
    m_finishedEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0 || m_finishedEvent < 0) {
        error = systemError("epoll set-up");
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    event.data.fd = m_finishedEvent;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_finishedEvent, &event);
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

std::string DeviceServer::socketNameFor(const std::string& devicePath, std::string& error)
{
    const std::string name = qvSocketNameForPath(devicePath);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        error = "device path unusable as a socket name: " + devicePath;
        return std::string();
    }
    return name;
}

bool DeviceServer::addDevice(const std::string& devicePath, DriverDevice& driver, std::string& error)
{
    const std::string name = socketNameFor(devicePath, error);
    if (name.empty())
        return false;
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
    // The lock file is made before clients can connect, and with its mode set explicitly: group
    // members must be able to open it for writing whatever the umask.
    const std::string lockPath = socketPath + ".eeprom-lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (lock < 0 || ::fchmod(lock, 0660) != 0) {
        error = systemError("cannot create " + lockPath);
        if (lock >= 0)
            ::close(lock);
        ::close(fd);
        ::unlink(socketPath.c_str());
        return false;
    }
    ::close(lock);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    m_listeners[fd] = Listener{fd, devicePath, socketPath, lockPath, &driver};
    logLine("serving " + devicePath + " on " + socketPath);
    return true;
}

bool DeviceServer::addFailedDevice(const std::string& devicePath, const std::string& reason, std::string& error)
{
    const std::string name = socketNameFor(devicePath, error);
    if (name.empty())
        return false;
    const std::string path = m_directory.fileFor(name + ".failed");
    // Written under a temporary name and renamed, so a client never reads half a file.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        error = systemError("cannot create " + path);
        return false;
    }
    const std::string text = reason + "\n";
    const bool written = ::fchmod(fd, 0640) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot write " + path);
        ::unlink(temporary.c_str());
        return false;
    }
    m_failedFiles[devicePath] = path;
    logLine("cannot use " + devicePath + ": " + reason);
    return true;
}

void DeviceServer::removeFailedDevice(const std::string& devicePath)
{
    const auto found = m_failedFiles.find(devicePath);
    if (found == m_failedFiles.end())
        return;
    ::unlink(found->second.c_str());
    m_failedFiles.erase(found);
}

void DeviceServer::removeDevice(const std::string& devicePath)
{
    for (auto& [fd, listener] : m_listeners) {
        if (listener.devicePath != devicePath)
            continue;
        const int listenerFd = fd;
        std::vector<int> connections;
        for (const auto& [connectionFd, connection] : m_connections)
            if (connection.listener == listenerFd)
                connections.push_back(connectionFd);
        for (const int connectionFd : connections)
            dropConnection(connectionFd);
        logLine("no longer serving " + devicePath);
        closeListener(listenerFd);
        return;
    }
}

void DeviceServer::closeListener(int fd)
{
    const auto found = m_listeners.find(fd);
    if (found == m_listeners.end())
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    ::unlink(found->second.socketPath.c_str());
    ::unlink(found->second.lockPath.c_str());
    m_listeners.erase(found);
}

void DeviceServer::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_postedMutex);
        m_posted.push_back(std::move(task));
    }
    requestWake();
}

void DeviceServer::runPosted()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_postedMutex);
            if (m_posted.empty())
                return;
            task = std::move(m_posted.front());
            m_posted.pop_front();
        }
        task();
    }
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
    m_stopRequested = true;
    requestWake();
}

void DeviceServer::requestWake()
{
    const std::uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof(one)) < 0 && errno != EAGAIN)
        logLine(systemError("wake-up"));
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
            if (fd == m_wake) {
                std::uint64_t wakes = 0;
                if (::read(m_wake, &wakes, sizeof(wakes)) < 0 && errno != EAGAIN)
                    logLine(systemError("wake-up"));
                runPosted();
                running = !m_stopRequested;
            } else if (fd == m_signals) {
                signalfd_siginfo info{};
                if (::read(m_signals, &info, sizeof(info)) == sizeof(info))
                    logLine(std::string("stopping on ") + ::strsignal(static_cast<int>(info.ssi_signo)));
                running = false;
            } else if (fd == m_finishedEvent) {
                collectFinished();
            } else if (auto listener = m_listeners.find(fd); listener != m_listeners.end()) {
                accept(listener->second);
            } else if (m_connections.count(fd) != 0) {
                serviceConnection(fd, events[i].events);
            }
        }
    }
    runPosted();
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
        if (m_connections.size() >= kMaxConnections) {
            logLine("too many connections, refusing one on " + listener.socketPath);
            ::close(fd);
            continue;
        }
        Connection& connection = m_connections[fd];
        connection.fd = fd;
        connection.listener = listener.fd;
        connection.session = std::make_unique<DeviceSession>(*listener.driver);
        if (!connection.session->isOpen())
            logLine("open refused on " + listener.socketPath);
        // Map entries stay where they are, and the worker ends before its entry goes.
        connection.worker = std::make_unique<RequestWorker>(
            *connection.session, [this, &connection](RequestWorker& worker) { finishRequest(connection, worker); });
        setInterest(connection, EPOLLIN | EPOLLRDHUP);
    }
}

void DeviceServer::finishRequest(Connection& connection, RequestWorker& worker)
{
    // The worker is named by the call: while the connection is dropped, its pointer is already
    // cleared and the worker is finishing its last request.
    const std::optional<bool> keep = worker.takeReply(connection.output, connection.spentBody);
    if (!keep)
        return;
    connection.session->recycle(std::move(connection.spentBody));
    connection.outputSent = 0;
    connection.closing = !*keep;
    // The usual case: the reply fits into the socket and no further request is waiting in the
    // input. The connection then goes back into the epoll set from here, and the loop wakes only
    // when the next request arrives.
    if (!connection.closing && connection.inputUsed == connection.inputLength) {
        while (connection.outputSent < connection.output.size()) {
            const ssize_t sent = ::send(connection.fd, connection.output.data() + connection.outputSent,
                                        connection.output.size() - connection.outputSent, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                break;
            connection.outputSent += static_cast<std::size_t>(sent);
        }
        if (connection.outputSent == connection.output.size()) {
            connection.output.clear();
            connection.outputSent = 0;
            connection.interest = EPOLLIN | EPOLLRDHUP;
            connection.busy.store(false, std::memory_order_release);
            // From here on the connection is the loop's again.
            epoll_event event{};
            event.data.fd = connection.fd;
            event.events = EPOLLIN | EPOLLRDHUP;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.fd, &event) != 0)
                logLine(systemError("resuming a connection"));
            return;
        }
    }
    const int fd = connection.fd;
    {
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(fd);
    }
    const std::uint64_t one = 1;
    if (::write(m_finishedEvent, &one, sizeof(one)) < 0 && errno != EAGAIN)
        logLine(systemError("reply notification"));
}

void DeviceServer::collectFinished()
{
    std::uint64_t count = 0;
    if (::read(m_finishedEvent, &count, sizeof(count)) < 0 && errno != EAGAIN)
        logLine(systemError("reply notification"));
    std::vector<int> finished;
    {
        std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (const int fd : finished) {
        // A busy connection is never dropped, so the descriptor still names it; its worker has
        // taken the reply and sent what the socket took.
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            continue;
        Connection& connection = found->second;
        connection.busy.store(false, std::memory_order_relaxed);
        if (!advance(connection))
            dropConnection(fd);
    }
}

void DeviceServer::serviceConnection(int fd, std::uint32_t events)
{
    Connection& connection = m_connections[fd];
    // Something happened since the last read, whatever that read found.
    connection.drained = false;
    bool keep = true;
    if (events & EPOLLOUT)
        keep = flush(connection);
    // Readable or hung up: advance() reads, and sees the end of the stream there.
    if (keep)
        keep = advance(connection);
    if (!keep)
        dropConnection(fd);
}

DeviceServer::Received DeviceServer::receive(Connection& connection)
{
    // Into the body of the frame in progress where there is one, else into the input buffer.
    auto [target, room] = connection.session->bodySpace(kBodyStep);
    const bool intoBody = target != nullptr;
    if (!intoBody) {
        if (connection.input.size() < kReadChunk)
            connection.input.resize(kReadChunk);
        target = connection.input.data();
        room = connection.input.size();
        connection.inputUsed = 0;
        connection.inputLength = 0;
    }
    for (;;) {
        const ssize_t got = ::recv(connection.fd, target, room, 0);
        if (got > 0) {
            connection.drained = static_cast<std::size_t>(got) < room;
            if (intoBody)
                connection.session->bodyFilled(static_cast<std::size_t>(got));
            else
                connection.inputLength = static_cast<std::size_t>(got);
            return Received::Bytes;
        }
        if (got == 0) {
            if (connection.session->truncated())
                logLine("connection closed inside a frame");
            return Received::End;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Nothing : Received::Failed;
    }
}

bool DeviceServer::advance(Connection& connection)
{
    for (;;) {
        // The worker's until it hands the connection back.
        if (connection.busy.load(std::memory_order_acquire))
            return true;
        if (!flush(connection))
            return false;
        if (connection.outputSent < connection.output.size()) {
            // Reads stop while replies are waiting, so a client that does not read cannot grow them.
            setInterest(connection, EPOLLOUT);
            return true;
        }
        if (connection.closing)
            return false;
        DeviceSession& session = *connection.session;
        while (connection.inputUsed < connection.inputLength && !session.hasFrame() &&
               session.frameError() == FrameError::None)
            connection.inputUsed += session.feed(connection.input.data() + connection.inputUsed,
                                                 connection.inputLength - connection.inputUsed);
        if (session.frameError() != FrameError::None) {
            logLine("malformed frame, dropping the connection");
            connection.output.set(STATUS_INVALID_PARAMETER);
            connection.outputSent = 0;
            connection.closing = true;
            continue;
        }
        if (session.hasFrame()) {
            RequestParser::Frame frame = session.takeFrame();
            if (runsOnLoop(frame.header)) {
                connection.closing = !session.handle(frame, connection.output);
                connection.outputSent = 0;
                session.recycle(std::move(frame.body));
                continue;
            }
            // Nothing is read while the worker runs a request, so the client can have only one
            // in flight; hang-ups are noticed once it is answered. The connection leaves the
            // epoll set before the worker has it, as the worker may put it back at any moment.
            setInterest(connection, 0);
            connection.busy.store(true, std::memory_order_relaxed);
            connection.worker->submit(std::move(frame));
            return true;
        }
        if (connection.peerClosed)
            return false;
        if (connection.drained) {
            // A read that did not fill its buffer found the socket empty: epoll reports what
            // arrives after it, which saves a read that would only say "nothing".
            connection.drained = false;
            setInterest(connection, EPOLLIN | EPOLLRDHUP);
            return true;
        }
        switch (receive(connection)) {
        case Received::Bytes:
            continue;
        case Received::Nothing:
            setInterest(connection, EPOLLIN | EPOLLRDHUP);
            return true;
        case Received::End:
            connection.peerClosed = true;
            continue;
        case Received::Failed:
            return false;
        }
    }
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
    // Sent: the memory stays for the next reply.
    connection.output.clear();
    connection.outputSent = 0;
    return true;
}

void DeviceServer::setInterest(Connection& connection, std::uint32_t events)
{
    if (events == connection.interest)
        return;
    // A connection that waits for its worker leaves the set: a hang-up is reported even without
    // interest and would wake the loop over and over.
    epoll_event event{};
    event.data.fd = connection.fd;
    event.events = events;
    if (events == 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    else
        ::epoll_ctl(m_epoll, connection.interest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, connection.fd, &event);
    connection.interest = events;
}

void DeviceServer::dropConnection(int fd)
{
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    // The worker finishes the request in progress first; the session's destructor then closes
    // the device handle.
    found->second.worker.reset();
    {
        // A reply queued for the loop must not be taken for one of a later connection that
        // gets the same descriptor.
        std::lock_guard lock(m_finishedMutex);
        m_finished.erase(std::remove(m_finished.begin(), m_finished.end(), fd), m_finished.end());
    }
    if (found->second.interest != 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    m_connections.erase(found);
}

void DeviceServer::shutdown()
{
    while (!m_connections.empty())
        dropConnection(m_connections.begin()->first);
    while (!m_listeners.empty())
        closeListener(m_listeners.begin()->first);
    for (const auto& [devicePath, file] : m_failedFiles)
        ::unlink(file.c_str());
    m_failedFiles.clear();
}

} // namespace qvusb
