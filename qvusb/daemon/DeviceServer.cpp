#include "DeviceServer.h"

#include "DriverDevice.h"
#include "Log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <qvusb/DataLocation.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace qvusb {

namespace {

// Enough for the header and the whole of a small request; a larger body goes straight into its
// frame, in steps that keep the memory it commits close to what has arrived.
constexpr std::size_t kReadChunk = 4u << 10;
constexpr std::size_t kBodyStep = 256u << 10;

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
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// The one reply a refused peer gets. The socket is fresh, so the few bytes fit; a peer that is
// gone already needs no answer.
void tellRefusal(int fd, NtStatus status)
{
    std::vector<std::uint8_t> reply;
    appendReply(reply, status, nullptr, 0);
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EPIPE &&
        errno != ECONNRESET)
        logLine(systemError("refusal"));
}

} // namespace

DeviceServer::DeviceServer(const RuntimeDirectory& directory)
    : m_directory(directory), m_access(::geteuid(), directory.group())
{
}

DeviceServer::~DeviceServer()
{
    shutdown();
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
    m_epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_finishedEvent.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_epoll.valid() || !m_wake.valid() || !m_finishedEvent.valid() || !watch(EPOLL_CTL_ADD, m_wake.get(), EPOLLIN) ||
        !watch(EPOLL_CTL_ADD, m_finishedEvent.get(), EPOLLIN)) {
        error = systemError("epoll set-up");
        return false;
    }
    if (handleSignals) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        m_signals.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!m_signals.valid() || !watch(EPOLL_CTL_ADD, m_signals.get(), EPOLLIN)) {
            error = systemError("signalfd");
            return false;
        }
    }
    return true;
}

bool DeviceServer::watch(int operation, int fd, std::uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(m_epoll.get(), operation, fd, operation == EPOLL_CTL_DEL ? nullptr : &event) == 0;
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

    // Whatever fails from here on, the holders close and remove what was made so far.
    Listener listener;
    listener.devicePath = devicePath;
    listener.driver = &driver;
    listener.fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.fd.valid()) {
        error = systemError("socket");
        return false;
    }
    // Bound under a pending name and renamed once it listens: a client that finds the socket under
    // the device's name can connect to it at once. The pending name is short (device names come
    // near the length limit of a socket address) and this process's own.
    const std::string pendingPath = m_directory.fileFor(std::string(kQvPendingSocketPrefix) + std::to_string(::getpid()) +
                                                        "-" + std::to_string(++m_pendingSockets));
    sockaddr_un pendingAddress{};
    if (!makeAddress(pendingPath, pendingAddress)) {
        error = "socket path too long: " + pendingPath;
        return false;
    }
    ::unlink(pendingPath.c_str());  // left by an earlier daemon of the same process id that ended while binding
    if (::bind(listener.fd.get(), reinterpret_cast<const sockaddr*>(&pendingAddress), sizeof(pendingAddress)) != 0) {
        error = systemError("cannot serve " + socketPath);
        return false;
    }
    OwnedFile pendingFile(pendingPath);
    // Group and mode are settled before the socket listens, so nobody connects in between.
    if (!m_directory.shareFile(pendingPath, 0660, error))
        return false;
    if (::listen(listener.fd.get(), 16) != 0) {
        error = systemError("cannot serve " + socketPath);
        return false;
    }
    // The lock file is made before clients can connect, and with its mode set explicitly: group
    // members must be able to open it for writing whatever the umask. One left behind by an
    // earlier run is taken over.
    const std::string lockPath = socketPath + ".eeprom-lock";
    const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660));
    if (!lock.valid()) {
        error = systemError("cannot create " + lockPath);
        return false;
    }
    struct stat lockInfo{};
    if (::fstat(lock.get(), &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode)) {
        error = lockPath + " exists and is not a regular file";
        return false;
    }
    listener.lockFile = OwnedFile(lockPath);
    if (!m_directory.shareFile(lock.get(), lockPath, 0660, error))
        return false;
    if (::rename(pendingPath.c_str(), socketPath.c_str()) != 0) {
        error = systemError("cannot serve " + socketPath);
        return false;
    }
    pendingFile.release();
    listener.socketFile = OwnedFile(socketPath);
    const int fd = listener.fd.get();
    if (!watch(EPOLL_CTL_ADD, fd, EPOLLIN)) {
        error = systemError("cannot watch " + socketPath);
        return false;
    }
    m_listeners.emplace(fd, std::move(listener));
    logLine("serving " + devicePath + " on " + socketPath);
    return true;
}

std::optional<OwnedFile> DeviceServer::writeNote(const std::string& path, const std::string& text,
                                                 std::string& error) const
{
    // Written under a temporary name and renamed, so a client never reads half a file.
    const std::string temporary = path + ".new";
    const UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640));
    if (!fd.valid()) {
        error = systemError("cannot create " + path);
        return std::nullopt;
    }
    OwnedFile written(temporary);
    if (!m_directory.shareFile(fd.get(), path, 0640, error))
        return std::nullopt;
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot write " + path);
        return std::nullopt;
    }
    written.release();
    return OwnedFile(path);
}

bool DeviceServer::addFailedDevice(const std::string& devicePath, const std::string& reason, std::string& error)
{
    const std::string name = socketNameFor(devicePath, error);
    if (name.empty())
        return false;
    std::optional<OwnedFile> note = writeNote(m_directory.fileFor(name + ".failed"), reason + "\n", error);
    if (!note)
        return false;
    // A note published earlier for the device had the same name, and its holder stays.
    if (!m_failedFiles.try_emplace(devicePath, std::move(*note)).second)
        note->release();
    logLine("cannot use " + devicePath + ": " + reason);
    return true;
}

bool DeviceServer::announceDataDirectory(const std::string& directory, std::string& error)
{
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(directory, failure);
    if (failure) {
        error = "cannot make " + directory + " an absolute path: " + failure.message();
        return false;
    }
    std::optional<OwnedFile> note =
        writeNote(m_directory.fileFor(kQvDataDirectoryAnnouncement), absolute.string() + "\n", error);
    if (!note)
        return false;
    m_dataDirectoryAnnouncement = std::move(*note);
    logLine("files for the boards come from " + absolute.string());
    return true;
}

void DeviceServer::removeFailedDevice(const std::string& devicePath)
{
    m_failedFiles.erase(devicePath);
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
    if (!watch(EPOLL_CTL_DEL, fd, 0))
        logLine(systemError("unwatching " + found->second.socketFile.path()));
    // Closes the socket and removes its files.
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
        paths.push_back(listener.socketFile.path());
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
    if (m_wake.valid() && ::write(m_wake.get(), &one, sizeof(one)) < 0 && errno != EAGAIN)
        logLine(systemError("wake-up"));
}

void DeviceServer::run()
{
    epoll_event events[32];
    bool running = m_epoll.valid();
    while (running) {
        const int count = ::epoll_wait(m_epoll.get(), events, 32, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            logLine(systemError("epoll_wait"));
            break;
        }
        for (int i = 0; i < count && running; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake.get()) {
                std::uint64_t wakes = 0;
                if (::read(m_wake.get(), &wakes, sizeof(wakes)) < 0 && errno != EAGAIN)
                    logLine(systemError("wake-up"));
                runPosted();
                running = !m_stopRequested;
            } else if (m_signals.valid() && fd == m_signals.get()) {
                signalfd_siginfo info{};
                if (::read(m_signals.get(), &info, sizeof(info)) == sizeof(info))
                    logLine(std::string("stopping on ") + ::strsignal(static_cast<int>(info.ssi_signo)));
                running = false;
            } else if (fd == m_finishedEvent.get()) {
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
    const std::string& socketPath = listener.socketFile.path();
    for (;;) {
        UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted.valid()) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                logLine(systemError("accept on " + socketPath));
            return;
        }
        uid_t uid = 0;
        if (!admit(accepted.get(), listener, uid))
            continue;
        const int fd = accepted.get();
        Connection& connection = m_connections[fd];
        connection.fd = std::move(accepted);
        connection.listener = listener.fd.get();
        connection.uid = uid;
        connection.session = std::make_unique<DeviceSession>(*listener.driver);
        if (!connection.session->isOpen())
            logLine("open refused on " + socketPath);
        try {
            // Map entries stay where they are, and the worker ends before its entry goes.
            connection.worker = std::make_unique<RequestWorker>(
                *connection.session, [this, &connection](RequestWorker& worker) { finishRequest(connection, worker); });
        } catch (const std::system_error& failure) {
            logLine("no thread for a connection on " + socketPath + ": " + failure.what());
            tellRefusal(fd, STATUS_INSUFFICIENT_RESOURCES);
            dropConnection(fd);
            continue;
        }
        if (!setInterest(connection, EPOLLIN | EPOLLRDHUP))
            dropConnection(fd);
    }
}

bool DeviceServer::admit(int fd, const Listener& listener, uid_t& uid)
{
    const std::string& socketPath = listener.socketFile.path();
    PeerCredentials peer;
    std::string error;
    NtStatus refusal = STATUS_SUCCESS;
    if (!readPeerCredentials(fd, peer, error)) {
        logLine("refusing a connection on " + socketPath + ": " + error);
        refusal = STATUS_ACCESS_DENIED;
    } else if (!m_access.admits(peer)) {
        logLine("refusing uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ") on " +
                socketPath + ": " + m_access.rule());
        refusal = STATUS_ACCESS_DENIED;
    } else if (m_connections.size() >= kMaxConnections) {
        logLine("too many connections, refusing one of uid " + std::to_string(peer.uid) + " on " + socketPath);
        refusal = STATUS_INSUFFICIENT_RESOURCES;
    } else if (!m_quota.admit(peer.uid)) {
        logLine("uid " + std::to_string(peer.uid) + " holds " + std::to_string(kMaxConnectionsPerUser) +
                " connections, refusing another on " + socketPath);
        refusal = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (refusal == STATUS_SUCCESS) {
        uid = peer.uid;
        return true;
    }
    tellRefusal(fd, refusal);
    return false;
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
    const int fd = connection.fd.get();
    if (!connection.closing && connection.inputUsed == connection.inputLength) {
        while (connection.outputSent < connection.output.size()) {
            const ssize_t sent = ::send(fd, connection.output.data() + connection.outputSent,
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
            // From here on the connection is the loop's again. One that cannot be watched is
            // handed to the loop below instead, which drops it if it cannot watch it either;
            // until then nothing but this thread knows it is idle.
            if (watch(EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLRDHUP))
                return;
            logLine(systemError("resuming a connection"));
            connection.interest = 0;
        }
    }
    {
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(fd);
    }
    const std::uint64_t one = 1;
    if (::write(m_finishedEvent.get(), &one, sizeof(one)) < 0 && errno != EAGAIN)
        logLine(systemError("reply notification"));
}

void DeviceServer::collectFinished()
{
    std::uint64_t count = 0;
    if (::read(m_finishedEvent.get(), &count, sizeof(count)) < 0 && errno != EAGAIN)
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

DeviceServer::Received DeviceServer::receive(Connection& connection, std::size_t& received)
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
        const ssize_t got = ::recv(connection.fd.get(), target, room, 0);
        if (got > 0) {
            received += static_cast<std::size_t>(got);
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
    // This call's turn: what it received and the frames it answered on the loop.
    std::size_t received = 0;
    std::size_t answered = 0;
    for (;;) {
        // The worker's until it hands the connection back.
        if (connection.busy.load(std::memory_order_acquire))
            return true;
        if (!flush(connection))
            return false;
        if (connection.outputSent < connection.output.size()) {
            // Reads stop while replies are waiting, so a client that does not read cannot grow them.
            return setInterest(connection, EPOLLOUT);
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
                ++answered;
                continue;
            }
            // Nothing is read while the worker runs a request, so the client can have only one
            // in flight; hang-ups are noticed once it is answered. The connection leaves the
            // epoll set before the worker has it, as the worker may put it back at any moment.
            if (!setInterest(connection, 0))
                return false;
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
            return setInterest(connection, EPOLLIN | EPOLLRDHUP);
        }
        if (received >= kTurnBytes || answered >= kTurnFrames) {
            // The turn is over. Everything received has been parsed, so what the client sent
            // beyond it waits in the socket, where epoll reports it again after the other ready
            // connections had theirs.
            return setInterest(connection, EPOLLIN | EPOLLRDHUP);
        }
        switch (receive(connection, received)) {
        case Received::Bytes:
            continue;
        case Received::Nothing:
            return setInterest(connection, EPOLLIN | EPOLLRDHUP);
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
        const ssize_t sent = ::send(connection.fd.get(), connection.output.data() + connection.outputSent,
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

bool DeviceServer::setInterest(Connection& connection, std::uint32_t events)
{
    if (events == connection.interest)
        return true;
    // A connection that waits for its worker leaves the set: a hang-up is reported even without
    // interest and would wake the loop over and over.
    const int operation = events == 0 ? EPOLL_CTL_DEL : connection.interest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (!watch(operation, connection.fd.get(), events)) {
        logLine(systemError("watching a connection"));
        return false;
    }
    connection.interest = events;
    return true;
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
    if (found->second.interest != 0 && !watch(EPOLL_CTL_DEL, fd, 0))
        logLine(systemError("unwatching a connection"));
    m_quota.release(found->second.uid);
    // Closes the socket after the session has closed the device handle.
    m_connections.erase(found);
}

void DeviceServer::shutdown()
{
    while (!m_connections.empty())
        dropConnection(m_connections.begin()->first);
    while (!m_listeners.empty())
        closeListener(m_listeners.begin()->first);
    m_failedFiles.clear();
}

} // namespace qvusb
