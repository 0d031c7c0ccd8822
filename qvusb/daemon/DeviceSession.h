// One client connection on one device: holds the device open for as long as the connection
// lasts, turns request frames into driver calls and collects the reply frames to send.
//
// Parsing (feed, takeFrame) and running requests (handle) touch separate state, so the server
// parses on its socket thread while the connection's worker runs the previous request.
#pragma once

#include "DriverDevice.h"
#include "ReplyBuffer.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <cstdint>
#include <vector>

namespace qvusb {

class DeviceSession {
public:
    // Opens the device at once; a refused open is reported to every request of the connection.
    explicit DeviceSession(DriverDevice& device);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Processes the bytes and appends the replies to `replies`. Returns false when the connection
    // has to end once the replies are sent: a broken frame or a close request.
    bool receive(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& replies);

    // Takes bytes up to the end of one frame and returns how many were used.
    std::size_t feed(const std::uint8_t* data, std::size_t length) { return m_parser.feed(data, length); }
    // Receiving straight into the body of the frame in progress (see FrameParser).
    std::pair<std::uint8_t*, std::size_t> bodySpace(std::size_t most) { return m_parser.bodySpace(most); }
    void bodyFilled(std::size_t count) { m_parser.bodyFilled(count); }
    bool hasFrame() const { return m_parser.hasFrame(); }
    RequestParser::Frame takeFrame() { return m_parser.takeFrame(); }
    // The body of a handled frame, for the next frames to reuse.
    void recycle(std::vector<std::uint8_t>&& body) { m_parser.recycle(std::move(body)); }
    // Runs one request and puts its reply into `reply`. Returns false when the connection has to
    // end once the reply is sent (a close request). The frame's body may be used as the driver's
    // data buffer and so be changed.
    bool handle(RequestParser::Frame& frame, ReplyBuffer& reply);
    // The same, appending the reply.
    bool handle(RequestParser::Frame& frame, std::vector<std::uint8_t>& replies);

    bool isOpen() const { return m_open; }
    NtStatus openStatus() const { return m_openStatus; }
    // The peer left in the middle of a frame.
    bool truncated() const { return m_parser.midFrame(); }
    FrameError frameError() const { return m_parser.error(); }

private:
    void release();
    // Logs what the driver's counters gained since this connection last looked, if anything:
    // at the end of a play or a capture, and when a capture halts.
    void logNewLosses(const char* when);

    DriverDevice& m_device;
    RequestParser m_parser;
    ReplyBuffer m_appendReply; // for the appending calls
    std::uint8_t m_empty[1] = {};
    NtStatus m_openStatus;
    bool m_open;
    QvDriverCounters m_countersSeen;
};

} // namespace qvusb
