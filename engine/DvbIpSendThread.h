#pragma once

// The DVB-over-IP sender: the stream the station plays or records, paced at its own bitrate onto
// the network as UDP datagrams of seven whole transport packets, bare or behind an RTP header.
//
// Threads. The control thread (the window's, zemctl's main thread) calls setDestination,
// setMulticast, start, stop, endOfInput and the queries; the stream thread (the play or record
// engine's, or a file reader) calls write and reset; setRate may come from either. The sender's
// own send thread runs from start to stop and is joined by stop before the socket closes and the
// ring goes, so nothing outlives it.
//
// Pacing. Every millisecond, on absolute deadlines of the monotonic clock, the send thread works
// out how many bytes the bitrate has made due since pacing began and sends every due datagram of
// the turn with one sendmmsg() on a non-blocking socket. Nothing goes out before the ring first
// holds more than half its size (the prefill), unless the source said it has ended. A backlog as
// large as the ring (the source stalled for long) makes the sender wait a second and start its
// pacing afresh instead of bursting it out.

#include "engine/Fifo.h"
#include "engine/RtpHeader.h"
#include "engine/UdpEndpoint.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace zem::engine {

// Figures of the output since it was started, for progress lines and summaries.
struct DvbIpSendCounters {
    std::uint64_t datagrams = 0;
    std::uint64_t payloadBytes = 0;
    // sendmmsg() refused datagrams: the socket buffer was full (they went out a turn later) ...
    std::uint64_t sendRetries = 0;
    // ... or the network refused them (they are lost); the errno of the last refusal.
    std::uint64_t droppedDatagrams = 0;
    int lastSendError = 0;
    std::uint64_t refusedWrites = 0;  // blocks that did not fit the ring and were dropped
    // Stream bytes the ring took (whole packets, as they leave); with payloadBytes it tells how
    // much of what was written has left.
    std::uint64_t acceptedBytes = 0;
    unsigned ringFill = 0;
    bool prefilled = false;
};

class CDvbIpSendThread {
public:
    static constexpr unsigned kRingSize = 31'457'280;
    static constexpr unsigned kPacketsPerDatagram = 7;
    static constexpr unsigned kMaxPacketSize = 204;
    // Hop limit of multicast datagrams unless set otherwise: enough to cross the routers of a
    // test lab, not the world.
    static constexpr int kDefaultMulticastTtl = 16;
    // The status bits.
    static constexpr int kStatusBusy = 1;
    static constexpr int kStatusUnderflow = 2;
    static constexpr int kStatusTimer = 4;

    CDvbIpSendThread();
    virtual ~CDvbIpSendThread();
    CDvbIpSendThread(const CDvbIpSendThread&) = delete;
    CDvbIpSendThread& operator=(const CDvbIpSendThread&) = delete;

    // Control thread; take effect at the next start. address: first octet most significant.
    void setDestination(std::uint32_t address, int port, int rtp);
    // Multicast destinations only: hop limit 1..255 and the interface name or address the
    // datagrams leave by (empty: the routing table's choice).
    void setMulticast(int ttl, const std::string& interfaceName);

    // Allocates the ring, opens the socket and starts the send thread; 1. A socket that cannot be
    // opened leaves the output running without sending (openError() says why); 0 only when the
    // thread could not be started. A start while running changes nothing.
    int start();
    // Joins the send thread, closes the socket and releases the ring; 1.
    int stop();
    bool isRunning() const { return m_thread.joinable(); }
    // Empty while the last start opened its socket.
    std::string openError() const;

    // Any thread: the stream's bitrate (bit/s) and packet size (0 reads as 188). The send thread
    // takes both at its next turn. A new bitrate goes on from where the schedule stands: what was
    // due stays due, and the RTP clock runs on at the new rate. A new packet size empties the ring
    // (the bytes in it were cut for the old one) and starts the pacing afresh, the RTP clock still
    // running on. Waits at most a second for the turn lock and does nothing without it.
    void setRate(int bitrate, unsigned packetSize);

    // Stream thread: one block of stream bytes; 0 when it was refused (the output is stopped or
    // the ring has no room for it), 1 when taken. Up to packet size − 1 bytes in front of block
    // must be writable: an incomplete packet kept from the previous block goes there when this one
    // continues it. Bytes before the first sync of a block that does not continue are dropped.
    int write(std::uint8_t* block, unsigned length);
    // Stream thread: the stream jumps; empties the ring and forgets the incomplete packet.
    void reset();
    // Any thread: no more data comes. The prefill is no longer waited for, so a stream shorter
    // than it still goes out, and the last whole packets leave in a shorter datagram.
    void endOfInput();
    // Everything written has left (or the output is stopped).
    bool isDrained() const;

    // Bit 0 busy, bit 1 underflow, bit 2 timer: each when its counter went above 9.
    int status() const;
    bool isBusy() const { return (status() & kStatusBusy) != 0; }
    bool isUnderflow() const { return (status() & kStatusUnderflow) != 0; }
    bool isTimerLate() const { return (status() & kStatusTimer) != 0; }
    DvbIpSendCounters counters() const;
    const RtpSource& rtpSource() const { return m_rtp; }

private:
    struct TurnFormat {
        unsigned packetSize = 0;
        std::uint32_t bitrate = 0;
    };

    void sendThread();
    // deadline: when the turn was due (ns of the monotonic clock).
    void turn(std::int64_t deadline);
    // The due datagrams of a turn, whole ones only (and the short last one at the end of input).
    void sendDue(std::uint64_t dueRaw, unsigned payloadSize);
    // Reads up to count datagrams of exactly payloadSize from the ring behind what is pending;
    // the number added.
    unsigned fillBatch(unsigned count, unsigned payloadSize);
    // Sends what is pending; false when the socket cannot take more in this turn.
    bool flushBatch();
    // A new bitrate takes over where the schedule and the RTP clock stand.
    void changeBitrate(std::uint32_t bitrate);
    // Pacing begins again from nothing due; the RTP clock runs on from the next datagram's time.
    void restartPacing();
    void resetSchedule();
    // Moves the RTP clock's reference to the datagram that starts bytesAhead into the schedule.
    void advanceRtpClock(std::uint64_t bytesAhead);
    std::uint64_t pendingPayload() const;
    // The 90 kHz RTP time of the datagram that starts bytesAhead bytes into the schedule.
    std::uint32_t rtpTimestamp(std::uint64_t bytesAhead) const;
    void countWarning(int& counter, bool bad, const char* format, long value);
    bool openSocket();
    void closeSocket();

    // Control thread.
    std::uint32_t m_address = 0x7F000001;
    int m_port = 1234;
    bool m_rtpFlag = true;
    int m_ttl = kDefaultMulticastTtl;
    std::string m_interface;
    std::thread m_thread;
    int m_fd = -1;
    std::string m_openError;
    mutable std::mutex m_openErrorMutex;

    std::atomic<bool> m_userStarted{false};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_inputEnded{false};

    // setRate and the turn; the send thread holds it for each turn.
    std::timed_mutex m_turnMutex;
    std::atomic<std::uint32_t> m_bitrate{0};
    std::atomic<unsigned> m_packetSize{0};

    CFifo m_ring;
    RtpSource m_rtp;

    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    bool m_stopRequested = false;  // under m_stopMutex
    std::atomic<bool> m_threadRunning{false};

    mutable std::mutex m_counterMutex;
    int m_busy = 0;
    int m_underflow = 0;
    int m_timer = 0;

    // Send thread (reset by start before it runs).
    TurnFormat m_turnFormat;
    bool m_prefilled = false;
    std::int64_t m_clockStart = 0;  // ns of the monotonic clock; 0: pacing has not begun
    std::int64_t m_previousTurn = 0;
    std::uint64_t m_bytesSent = 0;  // since the pacing clock started
    // The schedule: bytes due grow by bitrate ÷ 8000 each whole millisecond since the pacing
    // clock started, at the bitrate in force during that millisecond. The current bitrate took
    // over at m_segmentMs, when m_segmentDue ÷ 8000 bytes were due; m_scheduledMs is the last
    // millisecond the schedule has been read for.
    std::uint64_t m_segmentMs = 0;
    std::uint64_t m_segmentDue = 0;
    std::uint64_t m_scheduledMs = 0;
    // The RTP clock: the datagram that starts m_rtpBytes into the schedule has the 90 kHz time
    // m_rtpTicks + m_rtpRemainder ÷ bitrate; later ones add their bytes' duration at the bitrate.
    std::uint64_t m_rtpBytes = 0;
    std::uint64_t m_rtpTicks = 0;
    std::uint64_t m_rtpRemainder = 0;
    sockaddr_in m_destination{};
    std::vector<std::uint8_t> m_batch;   // kMaxBatch datagrams of header and payload
    std::vector<unsigned> m_batchSizes;  // bytes on the wire of each pending datagram
    std::vector<unsigned> m_batchPayloads;
    unsigned m_batchCount = 0;
    std::atomic<unsigned> m_pending{0};

    std::atomic<std::uint64_t> m_datagrams{0};
    std::atomic<std::uint64_t> m_payloadBytes{0};
    std::atomic<std::uint64_t> m_sendRetries{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<int> m_lastSendError{0};
    bool m_refusing = false;  // send thread: the last datagram tried was refused
    std::atomic<std::uint64_t> m_refusedWrites{0};
    std::atomic<std::uint64_t> m_acceptedBytes{0};
    std::atomic<bool> m_prefilledShown{false};

    // Stream thread.
    unsigned m_carryCount = 0;
    std::uint8_t m_carry[kMaxPacketSize]{};
};

}  // namespace zem::engine
