#pragma once

// A UDP socket on loopback that keeps every datagram it receives, for tests of what a sender puts
// on the wire; and a plain sender for injecting datagrams into a receiver.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>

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

// A datagram as ContinuousCapture took it: its bytes and the kernel's time of arrival.
struct CapturedDatagram {
    Datagram bytes;
    std::int64_t arrivalNs = 0;  // system clock, ns
};

// Like DatagramCapture, but a thread of its own takes every datagram as it arrives, so that a
// long burst never has to wait in the socket (an ordinary user gets only a small receive buffer).
class ContinuousCapture {
public:
    // Binds 127.0.0.1 on a port of the system's choosing and starts reading.
    ContinuousCapture();
    ~ContinuousCapture();
    ContinuousCapture(const ContinuousCapture&) = delete;
    ContinuousCapture& operator=(const ContinuousCapture&) = delete;

    int port() const { return m_port; }
    // Waits until count datagrams have come in all, at most limit; whether they have.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit);
    std::size_t count() const;
    // What came so far.
    std::vector<CapturedDatagram> datagrams() const;

private:
    void read();

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_reading{true};
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<CapturedDatagram> m_datagrams;  // under m_mutex
    std::thread m_reader;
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

// Receives one datagram from fd into data (at most size bytes) and hands each of its control
// messages to onControl; the byte count, or -1.
ssize_t receiveWithControl(int fd, std::uint8_t* data, std::size_t size,
                           const std::function<void(const cmsghdr&)>& onControl);

// A port on 127.0.0.1 that was free a moment ago.
int freeUdpPort();

}  // namespace zem::engine::test
