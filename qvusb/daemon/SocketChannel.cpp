#include "SocketChannel.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvusb {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

SocketChannel::~SocketChannel()
{
    close();
}

void SocketChannel::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_parser = ReplyParser{};
}

bool SocketChannel::waitFor(short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{m_fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

ChannelResult SocketChannel::connect(const std::string& socketPath, std::chrono::milliseconds timeout)
{
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path))
        return ChannelResult::Error;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return ChannelResult::Error;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return ChannelResult::Ok;
    if (errno != EAGAIN && errno != EINPROGRESS) {
        close();
        return ChannelResult::Error;
    }
    if (!waitFor(POLLOUT, Clock::now() + timeout)) {
        close();
        return ChannelResult::Timeout;
    }
    int failure = 0;
    socklen_t size = sizeof(failure);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
        close();
        return ChannelResult::Error;
    }
    return ChannelResult::Ok;
}

ChannelResult SocketChannel::sendBytes(const std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        return ChannelResult::Closed;
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t done = ::send(m_fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(POLLOUT, deadline))
                return ChannelResult::Timeout;
            continue;
        }
        return errno == EPIPE || errno == ECONNRESET ? ChannelResult::Closed : ChannelResult::Error;
    }
    return ChannelResult::Ok;
}

ChannelResult SocketChannel::receiveReply(ChannelReply& reply, std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        return ChannelResult::Closed;
    const auto deadline = Clock::now() + timeout;
    std::vector<std::uint8_t> buffer(64u << 10);
    while (!m_parser.hasFrame()) {
        const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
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
        const ssize_t read = got;
        const std::size_t used = m_parser.feed(buffer.data(), static_cast<std::size_t>(read));
        if (m_parser.error() != FrameError::None || used != static_cast<std::size_t>(read)) {
            // One request has one reply; anything beyond it, or garbage, ends the channel.
            close();
            return ChannelResult::BadReply;
        }
    }
    auto frame = m_parser.takeFrame();
    reply.status = frame.header.status;
    reply.output = std::move(frame.body);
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
    const std::vector<std::uint8_t> bytes = encodeRequest(header, input, inputLength, secondBuffer);
    const ChannelResult sent = sendBytes(bytes.data(), bytes.size(), timeout);
    if (sent != ChannelResult::Ok)
        return sent;
    const ChannelResult received = receiveReply(reply, timeout);
    if (received == ChannelResult::Ok && reply.output.size() > outputCapacity) {
        close();
        return ChannelResult::BadReply;
    }
    return received;
}

ChannelResult SocketChannel::control(std::uint32_t code, const std::vector<std::uint8_t>& input,
                                     std::uint32_t outputCapacity, ChannelReply& reply, std::chrono::milliseconds timeout)
{
    return transact(FrameKind::Ioctl, code, input.data(), input.size(), outputCapacity, reply, timeout);
}

} // namespace qvusb
