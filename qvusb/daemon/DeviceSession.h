// One client connection on one device: holds the device open for as long as the connection
// lasts, turns request frames into driver calls and collects the reply frames to send.
#pragma once

#include "DriverDevice.h"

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

    bool isOpen() const { return m_open; }
    NtStatus openStatus() const { return m_openStatus; }
    // The peer left in the middle of a frame.
    bool truncated() const { return m_parser.midFrame(); }
    FrameError frameError() const { return m_parser.error(); }

private:
    bool handle(const RequestParser::Frame& frame, std::vector<std::uint8_t>& replies);
    void release();

    DriverDevice& m_device;
    RequestParser m_parser;
    std::vector<std::uint8_t> m_output;
    std::uint8_t m_empty[1] = {};
    NtStatus m_openStatus;
    bool m_open;
};

} // namespace qvusb
