// Client end of a device socket: connects to one device and exchanges one request frame for one
// reply frame at a time, each step bounded by a time limit.
#pragma once

#include <qvusb/QvUsbSocketProtocol.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qvusb {

enum class ChannelResult {
    Ok,
    Timeout,
    Closed,   // the daemon ended the connection
    BadReply, // the bytes were not a reply frame
    Error,
};

struct ChannelReply {
    NtStatus status = STATUS_UNSUCCESSFUL;
    std::vector<std::uint8_t> output;
};

class SocketChannel {
public:
    SocketChannel() = default;
    ~SocketChannel();
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    ChannelResult connect(const std::string& socketPath, std::chrono::milliseconds timeout);
    void close();
    bool isConnected() const { return m_fd >= 0; }

    ChannelResult transact(FrameKind kind, std::uint32_t code, const std::uint8_t* input, std::size_t inputLength,
                           std::uint32_t outputCapacity, ChannelReply& reply, std::chrono::milliseconds timeout,
                           const std::uint8_t* secondBuffer = nullptr);
    ChannelResult control(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outputCapacity,
                          ChannelReply& reply, std::chrono::milliseconds timeout);

    // Lower steps, for callers that pipeline or for checking the daemon against broken frames.
    ChannelResult sendBytes(const std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout);
    ChannelResult receiveReply(ChannelReply& reply, std::chrono::milliseconds timeout);

private:
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    ReplyParser m_parser;
};

} // namespace qvusb
