// The thread that runs the requests of one connection. Driver calls may block for seconds (a
// control transfer that times out, a play stop that drains, an FPGA download); on the socket
// thread they would hold every other device and connection, here they hold only their own
// connection, which waits for the reply anyway.
//
// Frames and replies change hands without being copied: the request's body and the reply's
// memory travel back to the socket thread with the reply, to be used for the next ones.
#pragma once

#include "DeviceSession.h"
#include "ReplyBuffer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qvusb {

class RequestWorker {
public:
    // `finished` is called on the worker thread after each request, with the worker; the reply
    // is then ready for takeReply().
    RequestWorker(DeviceSession& session, std::function<void(RequestWorker&)> finished);
    // Lets the request in progress finish, then ends the thread.
    ~RequestWorker();
    RequestWorker(const RequestWorker&) = delete;
    RequestWorker& operator=(const RequestWorker&) = delete;

    // One request at a time: the caller submits the next only after taking the previous reply.
    void submit(RequestParser::Frame frame);
    // Swaps the reply of the finished request into `reply`, which must hold no unsent frame (its
    // memory goes to the worker for the next reply), and hands back the request's body. Returns
    // false when the connection has to end after the reply, nothing when no reply is ready.
    std::optional<bool> takeReply(ReplyBuffer& reply, std::vector<std::uint8_t>& spentBody);

private:
    void loop();

    DeviceSession& m_session;
    const std::function<void(RequestWorker&)> m_finished;
    std::mutex m_mutex;
    std::condition_variable m_submitted;
    RequestParser::Frame m_request;
    bool m_pending = false; // m_request waits to be run
    ReplyBuffer m_reply;
    std::optional<bool> m_keep;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace qvusb
