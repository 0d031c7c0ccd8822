/*
 * Sends one datagram per call through an unconnected socket to the destination fixed by open,
 * optionally behind an RTP header from the object's own RtpSource. Header and payload are
 * assembled in a member buffer so that each datagram goes out in a single sendto.
 */
#include "engine/UdpSocket.h"

#include "engine/UdpEndpoint.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace zem::engine {

CUdpSocket::~CUdpSocket()
{
    close();
}

int CUdpSocket::open(int port, const std::string& address)
{
    if (m_fd >= 0)
        return 0;
    std::uint32_t destination = 0;
    if (!parseIpv4(address, destination) || port < 0 || port > 65535) {
        m_error = "not an IPv4 destination: " + address + ":" + std::to_string(port);
        return 0;
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_error = "no UDP socket: " + errnoText(errno);
        return 0;
    }
    m_destination = makeSocketAddress(destination, port);
    m_error.clear();
    return 1;
}

int CUdpSocket::send(const std::uint8_t* bytes, int length, int rtp, std::uint32_t timestamp)
{
    if (length == 0)
        return 1;
    if (m_fd < 0 || length < 0 || length > kMaxPayload)
        return 0;
    std::size_t size = 0;
    if (rtp) {
        // The sequence number is taken before sending, so a failed send still consumes one.
        writeRtpHeader(m_datagram, m_rtp.takeSequence(), timestamp, m_rtp.ssrc());
        size = kRtpHeaderSize;
    }
    std::memcpy(m_datagram + size, bytes, static_cast<std::size_t>(length));
    size += static_cast<std::size_t>(length);
    ssize_t sent = 0;
    // An interrupted send is retried; any other failure or a short send returns 0.
    do
        sent = ::sendto(m_fd, m_datagram, size, 0, reinterpret_cast<const sockaddr*>(&m_destination), sizeof m_destination);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size) ? 1 : 0;
}

void CUdpSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Afterwards isOpen is false and open may make a new socket.
    m_fd = -1;
}

}  // namespace zem::engine
