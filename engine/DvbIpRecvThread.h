#pragma once

// The DVB-over-IP receiver: UDP datagrams, bare or behind an RTP header, received on one thread
// with recvmmsg() straight into pool buffers, put back in order by their numbers on a second
// thread, and their stream bytes offered through a ring the reader (the play engine, zemctl
// receive) takes them from.
//
// Where it listens. A loopback address is bound as given. A multicast group is bound and joined
// on the chosen interface. Anything else listens on every local address of the port; then only
// the first source of a valid datagram is taken (RTP version 2 with its whole header when RTP is
// expected, a payload of whole transport packets each starting with 0x47), and datagrams from
// other hosts are counted and dropped, so that no other host can slip data into the stream.
//
// Threads. The control thread calls setSource, setInterface, start, finish, stop and the queries;
// the reader calls read and fill. stop and finish join both threads before the pool or ring goes.

#include "engine/DvbIpRecvPool.h"
#include "engine/DvbIpReorder.h"
#include "engine/Fifo.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zem::engine {

struct DvbIpRecvCounters {
    std::uint64_t datagrams = 0;     // taken in: the right source, well formed
    std::uint64_t payloadBytes = 0;  // their stream bytes
    DvbIpReorderCounters order;
    // RTP expected: shorter than its header or not version 2; larger than a receive buffer; or,
    // before a source is taken, a payload that is not whole transport packets.
    std::uint64_t malformed = 0;
    std::uint64_t foreign = 0;        // from another source than the one locked onto
    // The host locked onto (first octet most significant); 0 while none is, and on a receiver
    // bound to a loopback address, which takes every source.
    std::uint32_t lockedSource = 0;
    std::uint64_t poolExhausted = 0;  // no free buffer: dropped on arrival
    std::uint64_t ringOverflows = 0;  // payloads the full ring could not take
    // Stream bytes per second between the first and the last datagram, as bits; 0 before two.
    double measuredBitrate = 0;
};

class CDvbIpRecvThread {
public:
    static constexpr unsigned kRingSize = 31'457'280;
    // The socket receive buffer asked for: about a second of the fastest stream. The system
    // grants at most net.core.rmem_max to an unprivileged process.
    static constexpr int kRequestedReceiveBuffer = 32 << 20;
    // Datagrams one recvmmsg() takes.
    static constexpr int kBatch = 64;

    CDvbIpRecvThread();
    virtual ~CDvbIpRecvThread();
    CDvbIpRecvThread(const CDvbIpRecvThread&) = delete;
    CDvbIpRecvThread& operator=(const CDvbIpRecvThread&) = delete;

    // Control thread, before start. address: first octet most significant; 0 listens on every
    // local address, a loopback address only there, a multicast group joins it (see above).
    // rtp: 0 or 1.
    int setSource(std::uint32_t address, int port, int rtp);
    // Control thread, before start: the interface (name such as "eth0", or one of its IPv4
    // addresses) a multicast group is joined on; empty: the one the routing table gives. Only a
    // multicast source uses it.
    void setInterface(const std::string& interfaceName);

    // Allocates ring and pool, opens, binds (and joins) the socket and starts both threads: 1.
    // 0 when the socket cannot be made, bound or joined, or memory is refused; error() says why
    // and nothing runs.
    int start();
    // Ends reception with the datagrams that have arrived by now, closes the socket and hands on
    // what still waits in the reorder window, in order, so that the end of a stream reaches the
    // ring; the ring stays readable until stop.
    void finish();
    // Joins both threads, closes the socket, releases pool and ring; 1. Also when never started.
    int stop();

    // Up to size bytes of ordered stream; the count (0 when the ring is empty or released).
    int read(std::uint8_t* buffer, unsigned size);
    // Bytes waiting in the ring.
    int fill() const;

    std::string error() const;
    // What the socket's receive buffer was granted (bytes of data), 0 before a start.
    int receiveBufferSize() const { return m_receiveBuffer; }
    DvbIpRecvCounters counters() const;

private:
    bool openSocket();
    void closeSocket();
    void receiveThread();
    void reorderThread();
    // Moves what the receive thread queued into the reorder window and hands on what is due.
    void reorderTurn(bool drain);
    void joinThreads();

    // Control thread.
    std::uint32_t m_address = 0x7F000001;
    int m_port = 1234;
    bool m_rtpFlag = true;
    std::string m_interface;
    int m_fd = -1;
    int m_receiveBuffer = 0;
    bool m_lockSource = false;
    std::thread m_receiver;
    std::thread m_reorderer;
    mutable std::mutex m_errorMutex;
    std::string m_error;

    std::atomic<bool> m_receiving{false};
    // Reception ends with what already waits in the socket (finish), not without it (stop).
    std::atomic<bool> m_takeQueued{false};
    std::atomic<bool> m_ordering{false};
    std::atomic<bool> m_draining{false};

    DvbIpRecvPool m_pool;
    CFifo m_ring;

    // Receive thread.
    std::uint16_t m_arrivalCounter = 0;
    std::uint32_t m_lockedSource = 0;
    bool m_sourceLocked = false;
    std::int64_t m_firstArrival = 0;
    std::int64_t m_lastArrival = 0;
    std::uint64_t m_firstPayload = 0;

    // Reorder thread.
    DvbIpReorder m_reorder;
    std::vector<int> m_arrived;

    mutable std::mutex m_countersMutex;
    DvbIpRecvCounters m_counters;
};

}  // namespace zem::engine
