// Client end of a device socket: connects to one device and exchanges one request frame for one
// reply frame at a time, each step bounded by a time limit.
//
// Only the driver may answer. The daemon's user owns the directory that holds the sockets, and
// the daemon refuses a directory that belongs to anyone else and lets nobody else write in it;
// so the owner of the directory a socket lies in is the user the driver runs as. connect() asks
// the kernel who serves the socket it reached (SO_PEERCRED) and refuses it with ForeignServer
// when that is another user: a socket planted by someone posing as the driver never sees a
// request. (Whoever points QVUSB_RUNTIME_DIR at a directory trusts its owner.)
//
// The daemon tells a peer it refuses (not allowed to use the devices, or over its connection
// limit) with one reply carrying the reason, sent before it reads anything, and then closes.
// transact() returns that reply as the answer to its request, also when the connection was
// closed before the request went out.
#pragma once

#include <qvusb/UniqueFd.h>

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
    ForeignServer, // the socket is served by a user other than the driver's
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
    // Why the last connect() failed, in words; empty after a successful one.
    const std::string& failure() const { return m_failure; }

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
    // Connects and checks the server; connect() closes what it leaves behind on failure.
    ChannelResult reach(const std::string& socketPath, std::chrono::milliseconds timeout);
    // Whether the process that serves the connected socket runs as the owner of the socket's
    // directory.
    ChannelResult checkServer(const std::string& socketPath);
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline);
    // Sends the pieces as one stream without joining them first.
    ChannelResult sendPieces(iovec* pieces, std::size_t count, std::chrono::steady_clock::time_point deadline);

    UniqueFd m_fd;
    std::string m_failure;
    ReplyParser m_parser;
    // Received but not yet parsed: the start of the next reply, or whole further replies.
    std::vector<std::uint8_t> m_input;
    std::size_t m_inputUsed = 0;
    std::size_t m_inputLength = 0;
};

} // namespace qvusb
