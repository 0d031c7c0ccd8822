/*
 * The receive thread polls the socket and reads up to kBatch datagrams per recvmmsg() straight
 * into pool buffers, or into a spill area when the pool is empty. It filters them by source and
 * shape and queues the accepted indexes in the pool's filled queue. The reorder thread wakes every
 * millisecond, moves those indexes into the reorder window, copies due payloads into the ring and
 * returns their buffers. At the end, m_receiving and m_ordering stop the loops, m_takeQueued lets
 * reception empty the socket first, and m_draining lets the reorder thread flush its window.
 */
#include "engine/DvbIpRecvThread.h"

#include "engine/RtpHeader.h"
#include "engine/StreamForwarder.h"
#include "engine/UdpEndpoint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zem::engine {

namespace {

// The poll timeout bounds how long the receive loop takes to notice m_receiving turning false:
// about 20 ms.
constexpr int kPollMs = 20;
// Each reorder turn is followed by this sleep, so payloads wait up to about a millisecond before
// reaching the ring.
constexpr auto kReorderTurn = std::chrono::milliseconds(1);

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Signed 64-bit nanoseconds. m_firstArrival uses 0 to mean that nothing has been taken yet.
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A payload of whole 188- or 204-byte transport packets, each starting with its sync byte.
bool holdsWholePackets(const std::uint8_t* payload, int length)
{
    // Both sizes are tried. For example, 1316 bytes is 7 × 188, and bytes 0, 188, …, 1128 must be
    // 0x47; 1224 bytes is 6 × 204.
    for (const int packet : {188, 204}) {
        // An empty or negative length fails both sizes.
        if (length <= 0 || length % packet != 0)
            continue;
        bool synced = true;
        for (int at = 0; at < length && synced; at += packet)
            synced = payload[at] == 0x47;
        if (synced)
            return true;
    }
    return false;
}

}  // namespace

CDvbIpRecvThread::CDvbIpRecvThread()
{
    // Room for every pool index, so takeFilled on the reorder thread does not have to grow this
    // vector while streaming.
    m_arrived.reserve(DvbIpRecvPool::kBufferCount);
}

CDvbIpRecvThread::~CDvbIpRecvThread()
{
    stop();
}

// Only stored: start opens the socket, so a change takes effect at the next start. Always returns
// 1.
int CDvbIpRecvThread::setSource(std::uint32_t address, int port, int rtp)
{
    m_address = address;
    m_port = port;
    m_rtpFlag = rtp != 0;
    return 1;
}

void CDvbIpRecvThread::setInterface(const std::string& interfaceName)
{
    m_interface = interfaceName;
}

std::string CDvbIpRecvThread::error() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_error;
}

bool CDvbIpRecvThread::openSocket()
{
    std::string error;
    const bool multicast = isMulticastIpv4(m_address);
    const bool loopback = isLoopbackIpv4(m_address);
    // A unicast address other than loopback binds every local address (0) and relies on locking
    // onto one source instead.
    const std::uint32_t bound = multicast || loopback ? m_address : 0;
    m_lockSource = !loopback;
    NetworkInterface interface;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = "no UDP socket: " + errnoText(errno);
    } else if (multicast && !resolveInterface(m_interface, interface, error)) {
        closeSocket();
    } else {
        const int on = 1;
        // Several receivers may listen to one group.
        if (multicast)
            setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Bursts wait in the socket while the thread is away; privileged processes may pass the
        // system's limit.
        const int asked = kRequestedReceiveBuffer;
        // SO_RCVBUFFORCE needs privilege; when it is refused, SO_RCVBUF asks again and the system
        // caps it at its limit.
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
        int granted = 0;
        socklen_t length = sizeof granted;
        // The system reports twice what it keeps for data (the other half is its bookkeeping).
        if (getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0)
            m_receiveBuffer = granted / 2;
        const sockaddr_in local = makeSocketAddress(bound, m_port);
        // The bind address is the group or loopback address when there is one, so the port is
        // taken only there.
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            // Said once, by the caller that shows error(); a trace here would say it twice.
            error = "cannot listen on " + formatIpv4(bound) + ":" + std::to_string(m_port) + ": " + errnoText(errno);
            closeSocket();
        } else if (multicast) {
            // The interface is named both by its address and by its index; the host-order values
            // are converted with htonl.
            ip_mreqn request{};
            request.imr_multiaddr.s_addr = htonl(m_address);
            request.imr_address.s_addr = htonl(interface.address);
            request.imr_ifindex = interface.index;
            if (setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
                error = "cannot join " + formatIpv4(m_address) + ": " + errnoText(errno);
                closeSocket();
            }
        }
    }
    // Every path ends here. On success error is still empty, so a successful start clears an older
    // error.
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_error = error;
    return m_fd >= 0;
}

void CDvbIpRecvThread::closeSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int CDvbIpRecvThread::start()
{
    // A second start while threads exist does nothing and reports success.
    if (m_receiver.joinable() || m_reorderer.joinable())
        return 1;
    // If either the ring or the pool is refused, both are freed and start returns before any
    // socket exists.
    if (!m_ring.create(kRingSize) || !m_pool.allocate()) {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_error = "not enough memory for the receive buffers";
        m_ring.free();
        m_pool.release();
        return 0;
    }
    // openSocket has already set m_error.
    if (!openSocket()) {
        m_ring.free();
        m_pool.release();
        return 0;
    }
    // Per-stream state is reset before the threads exist, so they begin from zero without taking
    // locks for it.
    m_reorder.clear();
    m_arrived.clear();
    m_arrivalCounter = 0;
    m_sourceLocked = false;
    m_firstArrival = m_lastArrival = 0;
    m_firstPayload = 0;
    {
        std::lock_guard<std::mutex> lock(m_countersMutex);
        m_counters = {};
    }
    m_receiving = true;
    m_takeQueued = false;
    m_ordering = true;
    m_draining = false;
    // The reorder thread starts first. If the receive thread then cannot start, stop joins the
    // reorder thread and frees everything.
    try {
        m_reorderer = std::thread(&CDvbIpRecvThread::reorderThread, this);
        m_receiver = std::thread(&CDvbIpRecvThread::receiveThread, this);
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> lock(m_errorMutex);
            m_error = std::string("the receive threads cannot be started: ") + e.what();
        }
        stop();
        return 0;
    }
    return 1;
}

// The receive thread is joined first, so nothing more reaches the filled queue. Unless finish set
// m_draining, the reorder thread then leaves without handing on what is still in its window.
void CDvbIpRecvThread::joinThreads()
{
    m_receiving = false;
    if (m_receiver.joinable())
        m_receiver.join();
    m_ordering = false;
    if (m_reorderer.joinable())
        m_reorderer.join();
}

void CDvbIpRecvThread::finish()
{
    // Set before m_receiving clears, so the receive loop sees it when it leaves and empties the
    // socket.
    m_takeQueued = true;
    m_receiving = false;
    if (m_receiver.joinable())
        m_receiver.join();
    // Nothing more is received: the port is free for the next start, or for anyone else.
    closeSocket();
    // The reorder thread empties the window before it ends.
    m_draining = true;
    // m_draining was set first, so on leaving its loop the reorder thread sees it and makes one
    // draining turn.
    m_ordering = false;
    if (m_reorderer.joinable())
        m_reorderer.join();
}

int CDvbIpRecvThread::stop()
{
    // Ring and pool are released only after both threads are joined; after finish the joins do
    // nothing.
    joinThreads();
    closeSocket();
    m_pool.release();
    m_ring.free();
    return 1;
}

int CDvbIpRecvThread::read(std::uint8_t* buffer, unsigned size)
{
    // length goes in as the room available and comes back as the count of bytes copied.
    unsigned length = size;
    if (!m_ring.read(buffer, length))
        return 0;
    return static_cast<int>(length);
}

int CDvbIpRecvThread::fill() const
{
    return static_cast<int>(m_ring.used());
}

DvbIpRecvCounters CDvbIpRecvThread::counters() const
{
    std::lock_guard<std::mutex> lock(m_countersMutex);
    return m_counters;
}

void CDvbIpRecvThread::receiveThread()
{
    raiseStreamingThread("dvbip-recv");
    // These arrays live on the stack and are rebuilt for each batch; spill is the only allocation,
    // made once before the loop.
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_in sources[kBatch];
    int indexes[kBatch];
    // Where datagrams go while the pool has no free buffer: they are counted and dropped.
    std::vector<std::uint8_t> spill(std::size_t{kBatch} * DvbIpRecvPool::kBufferSize);
    DvbIpRecvCounters local;
    // One recvmmsg() and what it brought; the number of datagrams.
    auto receiveBatch = [&]() -> int {
        for (int i = 0; i < kBatch; ++i) {
            // Each slot takes its own buffer before the call. A slot with none points into spill,
            // so its datagram is still read out of the socket and counted.
            indexes[i] = m_pool.take();
            std::uint8_t* target = indexes[i] >= 0 ? m_pool.buffer(indexes[i]).data
                                                   : spill.data() + std::size_t(i) * DvbIpRecvPool::kBufferSize;
            vectors[i] = {target, static_cast<std::size_t>(DvbIpRecvPool::kBufferSize)};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_DONTWAIT keeps the final emptying from blocking: an empty socket returns -1, which
        // ends it.
        const int received = ::recvmmsg(m_fd, messages, kBatch, MSG_DONTWAIT, nullptr);
        const std::int64_t now = monotonicNs();
        // An error (-1) counts as no datagram.
        const int count = received > 0 ? received : 0;
        local = {};
        for (int i = 0; i < count; ++i) {
            const int index = indexes[i];
            // Marks the slot as used so the give-back loop below skips it. Each continue path has
            // either returned its buffer already or had none.
            indexes[i] = -1;
            const std::uint32_t source = ntohl(sources[i].sin_addr.s_addr);
            // When source locking is off, or before a source is locked, every sender passes this
            // check.
            if (m_lockSource && m_sourceLocked && source != m_lockedSource) {
                ++local.foreign;
                if (index >= 0)
                    m_pool.giveBack(index);
                continue;
            }
            // A foreign datagram that landed in spill counts as foreign, not as pool exhaustion,
            // because the source check comes first.
            if (index < 0) {
                ++local.poolExhausted;
                continue;
            }
            DvbIpRecvBuffer& buffer = m_pool.buffer(index);
            buffer.length = static_cast<int>(messages[i].msg_len);
            // A datagram larger than kBufferSize (1532) is cut by the kernel and flagged; it is
            // dropped whole.
            if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                ++local.malformed;
                m_pool.giveBack(index);
                continue;
            }
            if (m_rtpFlag) {
                const auto rtp = parseRtpDatagram(buffer.data, static_cast<std::size_t>(buffer.length));
                if (!rtp) {
                    ++local.malformed;
                    m_pool.giveBack(index);
                    continue;
                }
                buffer.sequenceNumber = rtp->sequence;
                buffer.source = rtp->ssrc;
                buffer.payloadOffset = static_cast<int>(rtp->payloadOffset);
                buffer.payloadLength = static_cast<int>(rtp->payloadLength);
            } else {
                // The arrival counter is 16-bit and wraps at 65536, like an RTP sequence number.
                buffer.sequenceNumber = m_arrivalCounter++;
                buffer.source = 0;
                buffer.payloadOffset = 0;
                buffer.payloadLength = buffer.length;
            }
            if (m_lockSource && !m_sourceLocked) {
                // Only a datagram of the stream chooses the source: a stray one from another host
                // that comes first must not shut the stream out.
                if (!holdsWholePackets(buffer.data + buffer.payloadOffset, buffer.payloadLength)) {
                    ++local.malformed;
                    m_pool.giveBack(index);
                    continue;
                }
                // The lock holds until the next start resets m_sourceLocked.
                m_sourceLocked = true;
                m_lockedSource = source;
            }
            // The first accepted payload's size is remembered so that the bitrate counts only
            // bytes that arrived after the first timestamp.
            if (m_firstArrival == 0) {
                m_firstArrival = now;
                m_firstPayload = static_cast<std::uint64_t>(buffer.payloadLength);
            }
            m_lastArrival = now;
            ++local.datagrams;
            local.payloadBytes += static_cast<std::uint64_t>(buffer.payloadLength);
            m_pool.appendFilled(index);
        }
        // Slots beyond the received count still hold their buffers; they go back to the free list
        // here.
        for (int i = 0; i < kBatch; ++i)
            if (indexes[i] >= 0)
                m_pool.giveBack(indexes[i]);
        // When nothing arrived, the counters lock is not taken.
        if (count == 0)
            return 0;
        std::lock_guard<std::mutex> lock(m_countersMutex);
        m_counters.datagrams += local.datagrams;
        m_counters.payloadBytes += local.payloadBytes;
        m_counters.malformed += local.malformed;
        m_counters.foreign += local.foreign;
        m_counters.poolExhausted += local.poolExhausted;
        if (m_sourceLocked)
            m_counters.lockedSource = m_lockedSource;
        // For example, 10 datagrams of 1316 bytes with 9 ms between first and last give (13160 −
        // 1316) × 8e9 / 9e6 = 10 528 000 bits per second.
        if (m_lastArrival > m_firstArrival)
            m_counters.measuredBitrate = static_cast<double>(m_counters.payloadBytes - m_firstPayload) * 8e9 /
                                         static_cast<double>(m_lastArrival - m_firstArrival);
        return count;
    };
    while (m_receiving) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) > 0)
            receiveBatch();
    }
    if (m_takeQueued) {
        // What had arrived when reception ended belongs to the stream; a sender that goes on
        // cannot keep this going for longer than a socket buffer's worth.
        constexpr int kMostBatches = kRequestedReceiveBuffer / DvbIpRecvPool::kBufferSize / kBatch + 1;
        // With the constants given: 33 554 432 / 1532 = 21 902, / 64 = 342, + 1 = 343 batches at
        // most. The loop also stops at the first batch that brings nothing.
        for (int batch = 0; batch < kMostBatches && receiveBatch() > 0; ++batch) {
        }
    }
}

void CDvbIpRecvThread::reorderTurn(bool drain)
{
    // m_arrived is reused each turn; its reserved room keeps takeFilled from allocating.
    m_arrived.clear();
    m_pool.takeFilled(m_arrived);
    std::uint64_t overflows = 0;
    // Takes each index the window releases. A payload the ring refuses is counted and lost, and
    // the buffer goes back either way.
    auto handOn = [&](bool all) {
        for (int index = m_reorder.next(all); index >= 0; index = m_reorder.next(all)) {
            const DvbIpRecvBuffer& buffer = m_pool.buffer(index);
            if (!m_ring.write(buffer.data + buffer.payloadOffset, static_cast<unsigned>(buffer.payloadLength)))
                ++overflows;
            m_pool.giveBack(index);
        }
    };
    auto giveBackDropped = [&] {
        for (int index = m_reorder.takeDropped(); index >= 0; index = m_reorder.takeDropped())
            m_pool.giveBack(index);
    };
    // Arrival by arrival, so that the window is counted in datagrams whatever the thread's timing.
    for (const int index : m_arrived) {
        const DvbIpRecvBuffer& buffer = m_pool.buffer(index);
        // The number is cut to 16 bits, as both RTP sequence numbers and arrival numbers are
        // 16-bit. A duplicate or late arrival frees its buffer at once.
        if (m_reorder.arrive(static_cast<std::uint16_t>(buffer.sequenceNumber), index, buffer.source) !=
            DvbIpReorder::Arrival::Kept)
            m_pool.giveBack(index);
        // An arrival can settle held arrivals that are then refused; their buffers come back
        // through takeDropped.
        giveBackDropped();
        handOn(false);
    }
    // With drain, the window is flushed whatever its size, then anything dropped while settling is
    // returned.
    if (drain) {
        handOn(true);
        giveBackDropped();
    }
    // The reorder counters are copied whole each turn, while ring overflows add up.
    std::lock_guard<std::mutex> lock(m_countersMutex);
    m_counters.order = m_reorder.counters();
    m_counters.ringOverflows += overflows;
}

void CDvbIpRecvThread::reorderThread()
{
    pthread_setname_np(pthread_self(), "dvbip-order");
    while (m_ordering) {
        reorderTurn(false);
        std::this_thread::sleep_for(kReorderTurn);
    }
    // Only finish sets m_draining. After stop alone, what waits in the window is not handed on.
    if (m_draining)
        reorderTurn(true);
}

}  // namespace zem::engine
