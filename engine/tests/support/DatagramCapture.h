#pragma once

// A UDP socket on loopback that keeps every datagram it receives, for tests of what a sender puts
// on the wire; and a plain sender for injecting datagrams into a receiver.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zem::engine::test {

using Datagram = std::vector<std::uint8_t>;

class DatagramCapture {
public:
    // Binds 127.0.0.1 on a port of the system's choosing.
    DatagramCapture();
    ~DatagramCapture();
    DatagramCapture(const DatagramCapture&) = delete;
    DatagramCapture& operator=(const DatagramCapture&) = delete;

    int port() const { return m_port; }
    // Collects datagrams until count have come in all, or nothing came for `quiet`, or `limit`
    // passed; what came so far.
    const std::vector<Datagram>& collect(std::size_t count, std::chrono::milliseconds quiet,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60));
    const std::vector<Datagram>& datagrams() const { return m_datagrams; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<Datagram> m_datagrams;
};

// Sends datagrams to 127.0.0.1:port from a socket bound to `from` (a loopback address).
class DatagramInjector {
public:
    explicit DatagramInjector(int port, const std::string& from = "127.0.0.1");
    ~DatagramInjector();
    DatagramInjector(const DatagramInjector&) = delete;
    DatagramInjector& operator=(const DatagramInjector&) = delete;
    bool send(const std::uint8_t* data, std::size_t length);
    bool send(const Datagram& datagram) { return send(datagram.data(), datagram.size()); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
int freeUdpPort();

}  // namespace zem::engine::test
