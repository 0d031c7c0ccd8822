#include "DatagramCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zem::engine::test {

namespace {

sockaddr_in loopback(int port, const char* address = "127.0.0.1")
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

}  // namespace

DatagramCapture::DatagramCapture()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 32 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in a = loopback(0);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
}

DatagramCapture::~DatagramCapture()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

const std::vector<Datagram>& DatagramCapture::collect(std::size_t count, std::chrono::milliseconds quiet,
                                                       std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> buffer(65536);
    while (m_datagrams.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(quiet.count())) <= 0)
            break;
        const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n >= 0)
            m_datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
    }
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
    return ::sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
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
