#pragma once

// The plain blocking UDP sender of the analyzer and viewer forwarders: one datagram per send,
// bare or behind an RTP header, to one destination.
//
// One thread at a time: open, send and close are not guarded against each other.

#include "engine/RtpHeader.h"

#include <cstdint>
#include <string>
#include <netinet/in.h>

namespace zem::engine {

class CUdpSocket {
public:
    // The largest payload a send takes: seven 204-byte packets.
    static constexpr int kMaxPayload = 1428;

    CUdpSocket() = default;
    virtual ~CUdpSocket();
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    // 1 when it opened a socket for the destination, 0 when one was already open, the address is
    // not a dotted quad or no socket could be made (error() says why).
    int open(int port, const std::string& address);
    // 1 when the whole datagram went out (and for length 0, which sends nothing), 0 otherwise,
    // also for a length outside 0..kMaxPayload.
    int send(const std::uint8_t* bytes, int length, int rtp, std::uint32_t timestamp);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }
    const RtpSource& rtpSource() const { return m_rtp; }

private:
    int m_fd = -1;
    // Not connected: a connected UDP socket would fail the send after an ICMP port-unreachable
    // from a destination where nobody listens yet.
    sockaddr_in m_destination{};
    RtpSource m_rtp;
    std::uint8_t m_datagram[kRtpHeaderSize + kMaxPayload]{};
    std::string m_error;
};

}  // namespace zem::engine
