// Client end of a device socket: connects to one device and exchanges one request frame for one
// reply frame at a time, each step bounded by a time limit.
#pragma once

#include "UniqueFd.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/uio.h>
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
    bool isConnected() const { return m_fd.valid(); }

    ChannelResult transact(FrameKind kind, std::uint32_t code, const std::uint8_t* input, std::size_t inputLength,
                           std::uint32_t outputCapacity, ChannelReply& reply, std::chrono::milliseconds timeout,
                           const std::uint8_t* secondBuffer = nullptr);
    ChannelResult control(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outputCapacity,
                          ChannelReply& reply, std::chrono::milliseconds timeout);

    // Lower steps, for callers that pipeline or for checking the daemon against broken frames.
    // Replies are taken one per call in the order they arrive; bytes beyond the reply a call
    // returns are kept for the next call, however the stream was cut into reads.
    ChannelResult sendBytes(const std::uint8_t* data, std::size_t length, std::chrono::milliseconds timeout);
    ChannelResult receiveReply(ChannelReply& reply, std::chrono::milliseconds timeout);

private:
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline);
    // Sends the pieces as one stream without joining them first.
    ChannelResult sendPieces(iovec* pieces, std::size_t count, std::chrono::steady_clock::time_point deadline);

    UniqueFd m_fd;
    ReplyParser m_parser;
    // Received but not yet parsed: the start of the next reply, or whole further replies.
    std::vector<std::uint8_t> m_input;
    std::size_t m_inputUsed = 0;
    std::size_t m_inputLength = 0;
};

} // namespace qvusb
