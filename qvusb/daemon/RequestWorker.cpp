#include "RequestWorker.h"

#include <pthread.h>

namespace qvusb {

RequestWorker::RequestWorker(DeviceSession& session, std::function<void(RequestWorker&)> finished)
    : m_session(session), m_finished(std::move(finished)), m_thread([this] { loop(); })
{
}

RequestWorker::~RequestWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_submitted.notify_one();
    m_thread.join();
}

void RequestWorker::submit(RequestParser::Frame frame)
{
    {
        std::lock_guard lock(m_mutex);
        m_request = std::move(frame);
        m_pending = true;
    }
    // The worker is the only thread that waits.
    m_submitted.notify_one();
}

std::optional<bool> RequestWorker::takeReply(ReplyBuffer& reply, std::vector<std::uint8_t>& spentBody)
{
    std::lock_guard lock(m_mutex);
    if (!m_keep)
        return std::nullopt;
    reply.clear();
    reply.swap(m_reply);
    spentBody.clear();
    spentBody.swap(m_request.body);
    const bool keep = *m_keep;
    m_keep.reset();
    return keep;
}

void RequestWorker::loop()
{
    pthread_setname_np(pthread_self(), "qvusbd-req");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_submitted.wait(lock, [this] { return m_quit || m_pending; });
        if (!m_pending)
            return;
        m_pending = false;
        // The socket thread leaves request and reply alone until `finished` has been called and
        // it has taken the reply, so both are used here without the lock.
        lock.unlock();
        const bool keep = m_session.handle(m_request, m_reply);
        lock.lock();
        m_keep = keep;
        lock.unlock();
        m_finished(*this);
        lock.lock();
    }
}

} // namespace qvusb
