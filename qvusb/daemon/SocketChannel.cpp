/*
 * Implements the client end of a device socket. connect() opens a non-blocking Unix stream socket,
 * waits for it within the time limit and then checks through SO_PEERCRED that the peer runs as the
 * owner of the socket's directory. Requests go out through sendPieces, which hands header, input
 * and data buffer to sendmsg as separate pieces and resumes after partial sends. Replies come back
 * through receiveReply, which feeds buffered input to the ReplyParser and reads large bodies
 * straight into the parser's body space. Each public call turns its timeout into one absolute
 * deadline, so retries after EINTR or EAGAIN never stretch the limit; bytes read past one reply
 * stay in m_input for the next call.
 */
#include "SocketChannel.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace qvusb {

namespace {

using Clock = std::chrono::steady_clock;

// Reads that may hold a header, small replies or the start of the next one; the rest of a large
// reply is received straight into it.
constexpr std::size_t kReadChunk = 4u << 10;
// The most body space asked of the parser for a single read of a large reply.
constexpr std::size_t kBodyStep = 256u << 10;
// A play block then fits into the socket at once, so the daemon receives it in a few large reads
// instead of many small ones. The system may grant less.
constexpr int kSendBuffer = 2 << 20;

} // namespace

SocketChannel::~SocketChannel()
{
    close();
}

// Also drops the parser state and any buffered input, so a later connect never sees bytes or a
// half-parsed frame from an earlier connection.
void SocketChannel::close()
{
    m_fd.reset();
    m_parser = ReplyParser{};
    m_inputUsed = 0;
    m_inputLength = 0;
}

bool SocketChannel::waitFor(short events, Clock::time_point deadline)
{
    for (;;) {
        // The time left is recomputed on each pass, so a poll cut short by a signal resumes with
        // only what remains; the cast truncates, so a deadline under a millisecond away counts as
        // passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{m_fd.get(), events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        // Any readiness counts, POLLERR and POLLHUP included; the send or recv that follows then
        // reports the actual error.
        if (ready > 0)
            return true;
        // A poll failure other than EINTR gives false, which the callers report as Timeout.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

ChannelResult SocketChannel::connect(const std::string& socketPath, std::chrono::milliseconds timeout)
{
    // A reused channel starts clean; a failed attempt is closed again so isConnected() is false
    // and failure() holds the reason.
    close();
    m_failure.clear();
    const ChannelResult result = reach(socketPath, timeout);
    if (result != ChannelResult::Ok)
        close();
    return result;
}

ChannelResult SocketChannel::reach(const std::string& socketPath, std::chrono::milliseconds timeout)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path of exactly sizeof(sun_path)
    // bytes is already refused.
    if (socketPath.size() >= sizeof(address.sun_path)) {
        m_failure = "socket path too long: " + socketPath;
        return ChannelResult::Error;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Non-blocking so connect() cannot wait past the time limit; the channel stays non-blocking
    // for sends and receives.
    m_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_fd.valid()) {
        m_failure = std::string("socket: ") + std::strerror(errno);
        return ChannelResult::Error;
    }
    // Only a hint: the system may grant less, and the channel works with what it gets.
    (void)::setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof(kSendBuffer));
    if (::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return checkServer(socketPath);
    // A Unix socket usually connects at once; EAGAIN means the listener's backlog is full, and the
    // connection is then awaited as writability.
    if (errno != EAGAIN && errno != EINPROGRESS) {
        m_failure = "cannot connect to " + socketPath + ": " + std::strerror(errno);
        return ChannelResult::Error;
    }
    if (!waitFor(POLLOUT, Clock::now() + timeout)) {
        m_failure = "no connection to " + socketPath + " in time";
        return ChannelResult::Timeout;
    }
    int error = 0;
    socklen_t size = sizeof(error);
    // SO_ERROR holds the outcome of the pending connect; when getsockopt itself fails, errno
    // describes that failure instead.
    if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        m_failure = "cannot connect to " + socketPath + ": " + std::strerror(error != 0 ? error : errno);
        return ChannelResult::Error;
    }
    return checkServer(socketPath);
}

ChannelResult SocketChannel::checkServer(const std::string& socketPath)
{
    // For "/run/qvusb/dev0" the directory is "/run/qvusb", for "/dev0" it is "/", and for a bare
    // "dev0" it is ".".
    const std::size_t slash = socketPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : socketPath.substr(0, slash);
    struct stat owner{};
    if (::stat(directory.c_str(), &owner) != 0) {
        m_failure = "cannot tell who owns " + directory + ": " + std::strerror(errno);
        return ChannelResult::Error;
    }
    ucred server{};
    socklen_t size = sizeof(server);
    // A short answer is refused as well, so the uid compared below always comes from a full ucred.
    if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_PEERCRED, &server, &size) != 0 || size != sizeof(server)) {
        m_failure = "cannot tell who serves " + socketPath + ": " + std::strerror(errno);
        return ChannelResult::Error;
    }
    if (server.uid != owner.st_uid) {
        m_failure = socketPath + " is served by uid " + std::to_string(server.uid) + " (pid " +
                    std::to_string(server.pid) + "), not by the driver's user, uid " + std::to_string(owner.st_uid) +
                    " (the owner of " + directory + ")";
        return ChannelResult::ForeignServer;
    }
    return ChannelResult::Ok;
}

ChannelResult SocketChannel::sendBytes(const std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout)
{
    // iovec takes a non-const pointer; the bytes are only read.
    iovec piece{const_cast<std::uint8_t*>(data), length};
    return sendPieces(&piece, 1, Clock::now() + timeout);
}

ChannelResult SocketChannel::sendPieces(iovec* pieces, std::size_t count, Clock::time_point deadline)
{
    if (!m_fd.valid())
        return ChannelResult::Closed;
    while (count > 0) {
        // Leading empty pieces are dropped, so once only empty pieces remain the loop ends without
        // another sendmsg.
        if (pieces->iov_len == 0) {
            ++pieces;
            --count;
            continue;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE in the process.
        const ssize_t done = ::sendmsg(m_fd.get(), &message, MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitFor(POLLOUT, deadline))
                    return ChannelResult::Timeout;
                continue;
            }
            // EPIPE and ECONNRESET map to Closed so transact() can still look for a refusal reply
            // already sent.
            return errno == EPIPE || errno == ECONNRESET ? ChannelResult::Closed : ChannelResult::Error;
        }
        // Steps over what went out, which may end inside a piece.
        std::size_t sent = static_cast<std::size_t>(done);
        // The caller's iovec array is advanced in place. With pieces of 16 and 100 bytes and 40
        // sent, the first piece is dropped, sent becomes 24 and the second piece is left with 76
        // bytes from offset 24.
        while (count > 0 && sent >= pieces->iov_len) {
            sent -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + sent;
            pieces->iov_len -= sent;
        }
    }
    return ChannelResult::Ok;
}

ChannelResult SocketChannel::receiveReply(ChannelReply& reply, std::chrono::milliseconds timeout)
{
    if (!m_fd.valid())
        return ChannelResult::Closed;
    const auto deadline = Clock::now() + timeout;
    while (!m_parser.hasFrame()) {
        // Buffered bytes are parsed before any read, which is how a second reply already received
        // in an earlier read is returned without touching the socket.
        if (m_inputUsed < m_inputLength) {
            // feed() returns how many bytes it consumed; the rest stay for the next pass.
            m_inputUsed += m_parser.feed(m_input.data() + m_inputUsed, m_inputLength - m_inputUsed);
            if (m_parser.error() != FrameError::None) {
                // After a malformed frame the stream cannot be resynchronised, so the connection
                // is dropped.
                close();
                return ChannelResult::BadReply;
            }
            continue;
        }
        // Into the body of the reply in progress where there is one, else into the input.
        auto [target, room] = m_parser.bodySpace(kBodyStep);
        const bool intoBody = target != nullptr;
        if (!intoBody) {
            // The input buffer only grows and is reused across reads.
            if (m_input.size() < kReadChunk)
                m_input.resize(kReadChunk);
            target = m_input.data();
            room = m_input.size();
        }
        const ssize_t got = ::recv(m_fd.get(), target, room, 0);
        // The peer's orderly shutdown ends the reply in progress; bytes of a partial frame are not
        // returned.
        if (got == 0)
            return ChannelResult::Closed;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return errno == ECONNRESET ? ChannelResult::Closed : ChannelResult::Error;
            if (!waitFor(POLLIN, deadline))
                return ChannelResult::Timeout;
            continue;
        }
        if (intoBody) {
            m_parser.bodyFilled(static_cast<std::size_t>(got));
        } else {
            // The loop reads only once all buffered input is consumed, so a new read can replace
            // it from the start.
            m_inputUsed = 0;
            m_inputLength = static_cast<std::size_t>(got);
        }
    }
    auto frame = m_parser.takeFrame();
    reply.status = frame.header.status;
    // The caller's old output goes back to the parser, so steady traffic reuses two buffers.
    std::vector<std::uint8_t> spent = std::move(reply.output);
    reply.output = std::move(frame.body);
    spent.clear();
    m_parser.recycle(std::move(spent));
    return ChannelResult::Ok;
}

ChannelResult SocketChannel::transact(FrameKind kind, std::uint32_t code, const std::uint8_t* input,
                                      std::size_t inputLength, std::uint32_t outputCapacity, ChannelReply& reply,
                                      std::chrono::milliseconds timeout, const std::uint8_t* secondBuffer)
{
    RequestHeader header;
    header.kind = kind;
    header.code = code;
    header.outputCapacity = outputCapacity;
    // Frames that carry a data buffer send exactly outputCapacity bytes of it after the input.
    const std::size_t secondLength = frameCarriesSecondBuffer(kind, code) ? outputCapacity : 0;
    ChannelResult sent = ChannelResult::Ok;
    if (secondLength > 0 && secondBuffer == nullptr) {
        // Zeros stand in for a missing data buffer.
        const std::vector<std::uint8_t> bytes = encodeRequest(header, input, inputLength, nullptr);
        sent = sendBytes(bytes.data(), bytes.size(), timeout);
    } else {
        // Header, input and data buffer go out from where they are, without being joined.
        std::uint8_t head[kRequestHeaderSize];
        encodeRequestHeader(header, inputLength, head);
        iovec pieces[3] = {{head, sizeof(head)},
                           {const_cast<std::uint8_t*>(input), inputLength},
                           {const_cast<std::uint8_t*>(secondBuffer), secondLength}};
        sent = sendPieces(pieces, 3, Clock::now() + timeout);
    }
    if (sent == ChannelResult::Closed) {
        // A daemon that refuses the connection answers before it reads and closes; its answer
        // may already be here although the request could not go out.
        if (receiveReply(reply, std::chrono::milliseconds(0)) == ChannelResult::Ok)
            return ChannelResult::Ok;
        return ChannelResult::Closed;
    }
    if (sent != ChannelResult::Ok)
        return sent;
    const ChannelResult received = receiveReply(reply, timeout);
    // A reply larger than the capacity the request offered breaks the protocol, so it is refused
    // and the connection closed.
    if (received == ChannelResult::Ok && reply.output.size() > outputCapacity) {
        close();
        return ChannelResult::BadReply;
    }
    return received;
}

ChannelResult SocketChannel::control(std::uint32_t code, const std::vector<std::uint8_t>& input,
                                     std::uint32_t outputCapacity, ChannelReply& reply, std::chrono::milliseconds timeout)
{
    // Sends an Ioctl frame with no data buffer.
    return transact(FrameKind::Ioctl, code, input.data(), input.size(), outputCapacity, reply, timeout);
}

} // namespace qvusb
