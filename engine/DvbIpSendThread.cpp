#include "engine/DvbIpSendThread.h"

#include "engine/DiagnosticTrace.h"
#include "engine/StreamForwarder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zem::engine {

namespace {

constexpr std::int64_t kTurnNs = 1'000'000;
// A turn that starts later than this after the previous one counts against the timer.
constexpr double kLateTurnMs = 5;
constexpr int kWarningLimit = 10;
// The most datagrams one sendmmsg() takes (the kernel's UIO_MAXIOV); more are due only after a
// stall of the send thread, and go in further calls of the same turn.
constexpr unsigned kMaxBatch = 1024;
constexpr std::size_t kMaxDatagram =
    kRtpHeaderSize + std::size_t{CDvbIpSendThread::kPacketsPerDatagram} * CDvbIpSendThread::kMaxPacketSize;
// Room in the socket's send buffer for a few milliseconds of the highest stream rate.
constexpr int kSendBufferSize = 4 << 20;
constexpr std::chrono::milliseconds kLockWait{1000};
// 90 kHz ticks per byte are 8 × 90000 ÷ bitrate.
constexpr std::uint64_t kTickBitsPerByte = 8 * 90000;
// The schedule counts in bits per millisecond: bitrate ÷ 8000 bytes are due each millisecond.
constexpr std::uint64_t kScheduleUnitsPerByte = 8000;
constexpr std::chrono::milliseconds kBackOff{1000};

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleepUntil(std::int64_t deadlineNs)
{
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Whether the block continues the packet cut off at the end of the previous one: it ends inside
// that packet, or the next syncs (those of up to three packets that lie within the block) stand
// where that packet ends and every packet size after it.
bool continuesAt(const std::uint8_t* block, unsigned length, unsigned continuation, unsigned packet)
{
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned at = continuation + k * packet;
        if (at >= length)
            return true;
        if (block[at] != 0x47)
            return false;
    }
    return true;
}

bool isTemporary(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

}  // namespace

CDvbIpSendThread::CDvbIpSendThread()
    : m_batch(kMaxBatch * kMaxDatagram), m_batchSizes(kMaxBatch), m_batchPayloads(kMaxBatch)
{
}

CDvbIpSendThread::~CDvbIpSendThread()
{
    stop();
}

void CDvbIpSendThread::setDestination(std::uint32_t address, int port, int rtp)
{
    m_address = address;
    m_port = port;
    m_rtpFlag = rtp != 0;
}

void CDvbIpSendThread::setMulticast(int ttl, const std::string& interfaceName)
{
    m_ttl = ttl;
    m_interface = interfaceName;
}

std::string CDvbIpSendThread::openError() const
{
    std::lock_guard<std::mutex> lock(m_openErrorMutex);
    return m_openError;
}

bool CDvbIpSendThread::openSocket()
{
    std::string error;
    m_destination = makeSocketAddress(m_address, m_port);
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = "no UDP socket: " + errnoText(errno);
    } else {
        // A bigger send buffer than the default only; a small one would refuse a turn's datagrams.
        int size = 0;
        socklen_t length = sizeof size;
        if (getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 && size < kSendBufferSize)
            setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferSize, sizeof kSendBufferSize);
        if (isMulticastIpv4(m_address)) {
            NetworkInterface interface;
            if (!resolveInterface(m_interface, interface, error) ||
                !applyMulticastSendOptions(m_fd, m_ttl, interface, error)) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    // No trace: openError() hands the reason to the front that started the output, which says it.
    std::lock_guard<std::mutex> lock(m_openErrorMutex);
    m_openError = error;
    return m_fd >= 0;
}

void CDvbIpSendThread::closeSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int CDvbIpSendThread::start()
{
    m_userStarted = true;
    if (m_thread.joinable())
        return 1;
    m_ring.create(kRingSize);
    openSocket();
    m_open = true;
    m_inputEnded = false;
    m_prefilled = false;
    m_prefilledShown = false;
    m_turnFormat = {};
    m_previousTurn = 0;
    m_bytesSent = 0;
    resetSchedule();
    m_rtpBytes = 0;
    m_rtpTicks = 0;
    m_rtpRemainder = 0;
    m_batchCount = 0;
    m_pending = 0;
    m_datagrams = 0;
    m_payloadBytes = 0;
    m_sendRetries = 0;
    m_dropped = 0;
    m_lastSendError = 0;
    m_refusing = false;
    m_refusedWrites = 0;
    m_acceptedBytes = 0;
    {
        std::lock_guard<std::mutex> lock(m_counterMutex);
        m_busy = m_underflow = m_timer = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopRequested = false;
    }
    try {
        m_thread = std::thread(&CDvbIpSendThread::sendThread, this);
    } catch (const std::system_error& e) {
        diagnosticTrace("DVB over IP send thread not started: %s\n", e.what());
        closeSocket();
        m_open = false;
        m_ring.free();
        return 0;
    }
    return 1;
}

int CDvbIpSendThread::stop()
{
    m_userStarted = false;
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_stopRequested = true;
        }
        m_stopSignal.notify_all();
        m_thread.join();
    }
    closeSocket();
    m_open = false;
    m_ring.free();
    m_batchCount = 0;
    m_pending = 0;
    return 1;
}

void CDvbIpSendThread::setRate(int bitrate, unsigned packetSize)
{
    std::unique_lock<std::timed_mutex> lock(m_turnMutex, std::defer_lock);
    if (!lock.try_lock_for(kLockWait))
        return;
    m_bitrate = bitrate > 0 ? static_cast<std::uint32_t>(bitrate) : 0;
    // Bytes cut for the old packet size would be split by datagrams of the new one.
    const unsigned before = m_packetSize.exchange(packetSize);
    if ((before == 0 ? 188 : before) != (packetSize == 0 ? 188 : packetSize))
        m_ring.reset();
}

int CDvbIpSendThread::write(std::uint8_t* block, unsigned length)
{
    const unsigned size = m_packetSize.load();
    const unsigned packet = size == 0 ? 188 : std::min(size, kMaxPacketSize);
    if (m_carryCount >= packet)
        m_carryCount = 0;
    const unsigned carry = m_carryCount;
    if (m_ring.size() == 0 || std::uint64_t{length} + carry > m_ring.space()) {
        ++m_refusedWrites;
        return 0;
    }
    const unsigned continuation = (packet - carry) % packet;
    unsigned sync = 0;
    if (continuesAt(block, length, continuation, packet)) {
        // Looked at before any search: a block shorter than the rest of the cut packet and three
        // more has its syncs where a search for three in a row cannot find them.
        sync = continuation;
    } else if (length >= 3 * packet) {
        while (sync < length - 3 * packet &&
               !(block[sync] == 0x47 && block[sync + packet] == 0x47 && block[sync + 2 * packet] == 0x47))
            ++sync;
    } else if (block[0] != 0x47) {
        // No packet start to hold on to: the block goes, with the cut packet.
        sync = length;
    }
    if (sync == continuation) {
        // The block continues the packet cut off at the end of the previous one.
        std::memcpy(block - carry, m_carry, carry);
        block -= carry;
        length += carry;
    } else {
        block += sync;
        length -= sync;
    }
    const unsigned rest = length % packet;
    if (!m_ring.write(block, length - rest)) {
        ++m_refusedWrites;
        m_carryCount = 0;
        return 0;
    }
    m_acceptedBytes += length - rest;
    std::memcpy(m_carry, block + length - rest, rest);
    m_carryCount = rest;
    return 1;
}

void CDvbIpSendThread::reset()
{
    m_ring.reset();
    m_carryCount = 0;
}

void CDvbIpSendThread::endOfInput()
{
    m_inputEnded = true;
}

bool CDvbIpSendThread::isDrained() const
{
    return !m_thread.joinable() || (m_ring.used() == 0 && m_pending.load() == 0);
}

int CDvbIpSendThread::status() const
{
    std::lock_guard<std::mutex> lock(m_counterMutex);
    return (m_busy >= kWarningLimit ? kStatusBusy : 0) | (m_underflow >= kWarningLimit ? kStatusUnderflow : 0) |
           (m_timer >= kWarningLimit ? kStatusTimer : 0);
}

DvbIpSendCounters CDvbIpSendThread::counters() const
{
    DvbIpSendCounters c;
    c.datagrams = m_datagrams;
    c.payloadBytes = m_payloadBytes;
    c.sendRetries = m_sendRetries;
    c.droppedDatagrams = m_dropped;
    c.lastSendError = m_lastSendError;
    c.refusedWrites = m_refusedWrites;
    c.acceptedBytes = m_acceptedBytes;
    c.ringFill = m_ring.used();
    c.prefilled = m_prefilledShown;
    return c;
}

void CDvbIpSendThread::countWarning(int& counter, bool bad, const char* format, long value)
{
    std::lock_guard<std::mutex> lock(m_counterMutex);
    if (bad) {
        if (counter >= kWarningLimit)
            diagnosticTrace(format, value);
        else
            ++counter;
    } else if (counter > 0) {
        --counter;
    }
}

void CDvbIpSendThread::resetSchedule()
{
    m_clockStart = 0;
    m_segmentMs = 0;
    m_segmentDue = 0;
    m_scheduledMs = 0;
}

std::uint64_t CDvbIpSendThread::pendingPayload() const
{
    std::uint64_t bytes = 0;
    for (unsigned i = 0; i < m_batchCount; ++i)
        bytes += m_batchPayloads[i];
    return bytes;
}

void CDvbIpSendThread::advanceRtpClock(std::uint64_t bytesAhead)
{
    const std::uint32_t bitrate = m_turnFormat.bitrate;
    if (bitrate != 0 && bytesAhead > m_rtpBytes) {
        const std::uint64_t scaled = (bytesAhead - m_rtpBytes) * kTickBitsPerByte + m_rtpRemainder;
        m_rtpTicks += scaled / bitrate;
        m_rtpRemainder = scaled % bitrate;
    }
    m_rtpBytes = bytesAhead;
}

std::uint32_t CDvbIpSendThread::rtpTimestamp(std::uint64_t bytesAhead) const
{
    const std::uint64_t scaled = (bytesAhead - m_rtpBytes) * kTickBitsPerByte + m_rtpRemainder;
    return static_cast<std::uint32_t>(m_rtpTicks + scaled / m_turnFormat.bitrate);
}

void CDvbIpSendThread::changeBitrate(std::uint32_t bitrate)
{
    const std::uint32_t before = m_turnFormat.bitrate;
    // The RTP clock stands at the next datagram's time; from there it runs at the new rate. The
    // part of a tick it carries is kept in units of the new rate.
    advanceRtpClock(m_bytesSent + pendingPayload());
    m_rtpRemainder = before != 0 && bitrate != 0 ? m_rtpRemainder * bitrate / before : 0;
    // What the old rate had made due up to the last millisecond read stays due.
    if (m_clockStart != 0) {
        m_segmentDue += (m_scheduledMs - m_segmentMs) * before;
        m_segmentMs = m_scheduledMs;
    }
    m_turnFormat.bitrate = bitrate;
}

void CDvbIpSendThread::restartPacing()
{
    advanceRtpClock(m_bytesSent + pendingPayload());
    m_rtpBytes = 0;
    m_bytesSent = 0;
    resetSchedule();
}

void CDvbIpSendThread::sendThread()
{
    m_threadRunning = true;
    raiseStreamingThread("dvbip-send");
    std::int64_t deadline = monotonicNs();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            if (m_stopRequested)
                break;
        }
        deadline += kTurnNs;
        const std::int64_t now = monotonicNs();
        // After a long stall of the thread the next turn comes at once, not a string of them; it
        // stays on the millisecond grid the pacing clock counts in.
        if (deadline < now - 100 * kTurnNs)
            deadline += (now - deadline) / kTurnNs * kTurnNs;
        sleepUntil(deadline);
        turn(deadline);
    }
    m_threadRunning = false;
}

void CDvbIpSendThread::turn(std::int64_t deadline)
{
    std::unique_lock<std::timed_mutex> lock(m_turnMutex, std::defer_lock);
    if (!lock.try_lock_for(kLockWait))
        return;

    const unsigned size = m_packetSize.load();
    const unsigned packet = size == 0 ? 188 : std::min(size, kMaxPacketSize);
    const std::uint32_t bitrate = m_bitrate.load();
    if (packet != m_turnFormat.packetSize) {
        // What waits was cut for the old size (setRate emptied the ring).
        m_batchCount = 0;
        m_pending = 0;
        restartPacing();
        m_turnFormat.packetSize = packet;
    }
    if (bitrate != m_turnFormat.bitrate)
        changeBitrate(bitrate);
    const unsigned payload = kPacketsPerDatagram * packet;
    const unsigned wire = payload + (m_rtpFlag ? kRtpHeaderSize : 0);

    if (!m_prefilled) {
        if (m_ring.used() <= m_ring.size() / 2 && !m_inputEnded)
            return;
        m_prefilled = true;
        m_prefilledShown = true;
    }

    // Datagrams still in the socket's queue against one millisecond's worth.
    int queued = 0;
    if (m_fd >= 0)
        ioctl(m_fd, SIOCOUTQ, &queued);
    const long outstanding = queued / static_cast<long>(wire);
    const long perMs = static_cast<long>(bitrate / 8000 / payload);
    countWarning(m_busy, outstanding > perMs, "buffers still active  %ld\n", outstanding);

    const std::int64_t now = monotonicNs();
    // The pacing clock starts on the turns' millisecond grid, not when this thread happened to
    // wake up: every later turn then reads the schedule one whole millisecond ahead of its
    // deadline, however late the thread wakes, and the datagrams leave at a steady phase.
    if (m_clockStart == 0)
        m_clockStart = now - std::max<std::int64_t>(now - deadline, 0) % kTurnNs;
    if (m_previousTurn == 0)
        m_previousTurn = now;
    const double interval = static_cast<double>(now - m_previousTurn) / 1e6;
    m_previousTurn = now;
    {
        std::lock_guard<std::mutex> counterLock(m_counterMutex);
        if (std::ceil(interval) > kLateTurnMs) {
            if (m_timer >= kWarningLimit)
                diagnosticTrace("Time interval to big %f\n", interval);
            else
                ++m_timer;
        } else if (m_timer > 0) {
            --m_timer;
        }
    }

    const auto elapsedMs = static_cast<std::uint64_t>((now - m_clockStart + kTurnNs - 1) / kTurnNs);
    m_scheduledMs = std::max(m_scheduledMs, elapsedMs);
    const std::uint64_t target = (m_segmentDue + (m_scheduledMs - m_segmentMs) * bitrate) / kScheduleUnitsPerByte;
    const std::uint64_t dueRaw = target > m_bytesSent ? target - m_bytesSent : 0;
    const std::uint64_t due = dueRaw - dueRaw % payload;

    const unsigned fill = m_ring.used();
    // Once the source has ended, an emptying ring is the end of the stream, not an underflow.
    countWarning(m_underflow, fill < due && !m_inputEnded, "FIFO under run %ld\n", static_cast<long>(due));

    if (due >= m_ring.size() && m_ring.size() != 0) {
        diagnosticTrace("network send error need to send more then FIFO %ld (%ld)\n", static_cast<long>(due),
                        static_cast<long>(fill));
        lock.unlock();
        {
            std::unique_lock<std::mutex> stopLock(m_stopMutex);
            m_stopSignal.wait_for(stopLock, kBackOff, [this] { return m_stopRequested; });
        }
        // The backlog is given up: pacing and its RTP time start from zero again, at the next turn.
        m_bytesSent = 0;
        resetSchedule();
        m_rtpBytes = 0;
        m_rtpTicks = 0;
        m_rtpRemainder = 0;
        diagnosticTrace("FIFO size full (%ld)\n", static_cast<long>(m_ring.used()));
        return;
    }
    sendDue(dueRaw, payload);
}

unsigned CDvbIpSendThread::fillBatch(unsigned count, unsigned payloadSize)
{
    std::uint64_t bytesAhead = m_bytesSent + pendingPayload();
    unsigned added = 0;
    while (added < count && m_batchCount < kMaxBatch) {
        std::uint8_t* datagram = m_batch.data() + std::size_t{m_batchCount} * kMaxDatagram;
        const std::size_t header = m_rtpFlag ? kRtpHeaderSize : 0;
        // Whole datagrams only: a ring that holds less after a stall waits for the rest.
        if (m_ring.used() < payloadSize)
            break;
        unsigned length = payloadSize;
        if (!m_ring.read(datagram + header, length) || length < payloadSize)
            break;  // the stream jumped (reset) between the two: what was read goes with it
        if (m_rtpFlag)
            writeRtpHeader(datagram, m_rtp.takeSequence(), rtpTimestamp(bytesAhead), m_rtp.ssrc());
        m_batchSizes[m_batchCount] = static_cast<unsigned>(header) + length;
        m_batchPayloads[m_batchCount] = length;
        bytesAhead += length;
        ++m_batchCount;
        ++added;
    }
    m_pending = m_batchCount;
    return added;
}

bool CDvbIpSendThread::flushBatch()
{
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch];
    while (m_batchCount > 0) {
        for (unsigned i = 0; i < m_batchCount; ++i) {
            vectors[i] = {m_batch.data() + std::size_t{i} * kMaxDatagram, m_batchSizes[i]};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &m_destination;
            messages[i].msg_hdr.msg_namelen = sizeof m_destination;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = m_fd >= 0 ? ::sendmmsg(m_fd, messages, m_batchCount, 0) : -1;
        const int error = m_fd >= 0 ? errno : EBADF;
        unsigned done = sent > 0 ? static_cast<unsigned>(sent) : 0;
        for (unsigned i = 0; i < done; ++i) {
            m_bytesSent += m_batchPayloads[i];
            m_payloadBytes += m_batchPayloads[i];
        }
        m_datagrams += done;
        if (done > 0)
            m_refusing = false;
        bool keepTrying = true;
        if (done < m_batchCount) {
            if (sent > 0 || isTemporary(error)) {
                // The socket's buffer is full: the rest goes first next turn, in order.
                ++m_sendRetries;
                keepTrying = false;
            } else {
                // The network refused this datagram; it is lost, the rest may still go. Said once
                // for a series of refusals, which the counters count.
                if (!m_refusing)
                    diagnosticTrace("Network Send Error\n");
                m_refusing = true;
                m_lastSendError = error;
                m_bytesSent += m_batchPayloads[done];
                ++m_dropped;
                ++done;
                if (m_fd < 0)
                    keepTrying = false;
            }
        }
        const unsigned left = m_batchCount - done;
        if (done > 0 && left > 0) {
            std::memmove(m_batch.data(), m_batch.data() + std::size_t{done} * kMaxDatagram, std::size_t{left} * kMaxDatagram);
            std::memmove(m_batchSizes.data(), m_batchSizes.data() + done, left * sizeof(unsigned));
            std::memmove(m_batchPayloads.data(), m_batchPayloads.data() + done, left * sizeof(unsigned));
        }
        m_batchCount = left;
        m_pending = left;
        if (!keepTrying)
            return false;
        if (done == 0)
            return false;
    }
    return true;
}

void CDvbIpSendThread::sendDue(std::uint64_t dueRaw, unsigned payloadSize)
{
    // Without a socket the output runs without sending; the ring keeps its bytes.
    if (m_turnFormat.bitrate == 0 || m_fd < 0)
        return;
    const std::uint64_t pendingBytes = pendingPayload();
    std::uint64_t due = dueRaw > pendingBytes ? dueRaw - pendingBytes : 0;
    for (;;) {
        unsigned want = static_cast<unsigned>(std::min<std::uint64_t>(due / payloadSize, kMaxBatch));
        const unsigned added = fillBatch(want, payloadSize);
        due -= std::uint64_t{added} * payloadSize;
        if (m_inputEnded && due > 0 && m_batchCount < kMaxBatch) {
            // The end of the stream: its last whole packets in one shorter datagram when due.
            const unsigned left = m_ring.used();
            if (left > 0 && left < payloadSize && left <= due && fillBatch(1, left) == 1)
                due -= left;
        }
        if (m_batchCount == 0 || !flushBatch())
            return;
        if (added < want || due < payloadSize)
            return;
    }
}

}  // namespace zem::engine
