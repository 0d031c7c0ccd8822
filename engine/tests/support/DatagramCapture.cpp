/*
 * Provides loopback UDP helpers for tests. DatagramCapture gathers datagrams on its own socket
 * only while collect runs. ContinuousCapture starts a reader thread in its constructor that stores
 * each datagram with its kernel arrival time under m_mutex and wakes any waitFor. DatagramInjector
 * sends from a socket bound to a chosen loopback source address. receiveWithControl wraps recvmsg
 * for the reader thread, and freeUdpPort finds a port by binding and closing a socket.
 */
#include "DatagramCapture.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zem::engine::test {

namespace {

// Port 0 asks bind for a port the system picks. The address is parsed as dotted IPv4.
sockaddr_in loopback(int port, const char* address = "127.0.0.1")
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A UDP socket bound to 127.0.0.1 on a port of the system's choosing, with as large a receive
// buffer as the process may have; the port goes to port.
int openLoopbackReceiver(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The request is 32 MiB. SO_RCVBUFFORCE succeeds only with the privilege, so the fallback is
    // SO_RCVBUF.
    const int size = 32 << 20;
    // Beyond net.core.rmem_max only with the privilege; an ordinary user gets up to that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    // The system's choice of port is known only after bind, so it is read back here.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

DatagramCapture::DatagramCapture()
{
    m_fd = openLoopbackReceiver(m_port);
}

DatagramCapture::~DatagramCapture()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

const std::vector<Datagram>& DatagramCapture::collect(std::size_t count, std::chrono::milliseconds quiet,
                                                       std::chrono::milliseconds limit)
{
    // The limit is one deadline for the whole call, while quiet only bounds each wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // 65536 bytes is larger than any UDP payload, so recv never cuts a datagram short.
    std::vector<std::uint8_t> buffer(65536);
    while (m_datagrams.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd waiting{m_fd, POLLIN, 0};
        // A timeout (0) or a poll error (negative) both end collection early.
        if (::poll(&waiting, 1, static_cast<int>(quiet.count())) <= 0)
            break;
        const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        // An empty datagram is kept as an empty entry, and a failed recv is dropped.
        if (n >= 0)
            m_datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    // m_datagrams is never cleared, so count covers datagrams from earlier calls too.
    return m_datagrams;
}

ContinuousCapture::ContinuousCapture()
{
    m_fd = openLoopbackReceiver(m_port);
    const int on = 1;
    // Makes the kernel attach an SCM_TIMESTAMPNS control message with each datagram's arrival
    // time.
    setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // The thread starts only after the socket is set up, so the first read sees a timestamping
    // socket.
    m_reader = std::thread([this] { read(); });
}

ContinuousCapture::~ContinuousCapture()
{
    // The reader checks this flag after each poll of at most 20 ms, so join waits about that long.
    m_reading = false;
    m_reader.join();
    ::close(m_fd);
}

void ContinuousCapture::read()
{
    std::vector<std::uint8_t> buffer(65536);
    while (m_reading) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        // Stays 0 if no timestamp message came with the datagram.
        std::int64_t arrivalNs = 0;
        const ssize_t n = receiveWithControl(m_fd, buffer.data(), buffer.size(), [&](const cmsghdr& c) {
            if (c.cmsg_level == SOL_SOCKET && c.cmsg_type == SCM_TIMESTAMPNS) {
                timespec arrival{};
                // CMSG_DATA need not be aligned for timespec, so the bytes are copied rather than
                // cast.
                std::memcpy(&arrival, CMSG_DATA(&c), sizeof arrival);
                arrivalNs = std::int64_t{arrival.tv_sec} * 1'000'000'000 + arrival.tv_nsec;
            }
        });
        if (n < 0)
            continue;
        CapturedDatagram captured{Datagram(buffer.begin(), buffer.begin() + n), arrivalNs};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_datagrams.push_back(std::move(captured));
        }
        // Notifies after the lock is released, so woken waiters can take the mutex at once.
        m_arrived.notify_all();
    }
}

bool ContinuousCapture::waitFor(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wakeups. The result is false when the limit passes with fewer
    // than count datagrams.
    return m_arrived.wait_for(lock, limit, [&] { return m_datagrams.size() >= count; });
}

std::size_t ContinuousCapture::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datagrams.size();
}

std::vector<CapturedDatagram> ContinuousCapture::datagrams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datagrams;
}

DatagramInjector::DatagramInjector(int port, const std::string& from) : m_port(port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0, from.c_str());
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

DatagramInjector::~DatagramInjector()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DatagramInjector::send(const std::uint8_t* data, std::size_t length)
{
    const sockaddr_in to = loopback(m_port);
    // True only when the whole datagram went out in one sendto.
    return ::sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
}

ssize_t receiveWithControl(int fd, std::uint8_t* data, std::size_t size,
                           const std::function<void(const cmsghdr&)>& onControl)
{
    // Control messages beyond these 256 bytes are truncated by recvmsg.
    alignas(cmsghdr) std::uint8_t control[256];
    iovec vector{data, size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, 0);
    if (n >= 0)
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            onControl(*c);
    return n;
}

int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace zem::engine::test
