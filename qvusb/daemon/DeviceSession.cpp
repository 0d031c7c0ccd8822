#include "DeviceSession.h"

#include "DriverCounters.h"
#include "Log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qvusb {

DeviceSession::DeviceSession(DriverDevice& device)
    : m_device(device), m_openStatus(device.open()), m_open(ntSuccess(m_openStatus)),
      m_countersSeen(device.counters())
{
}

void DeviceSession::logNewLosses(const char* when)
{
    const QvDriverCounters now = m_device.counters();
    const std::string text = describeLosses(now);
    if (text == describeLosses(m_countersSeen))
        return;
    m_countersSeen = now;
    const std::string name = m_device.name().empty() ? std::string("a board") : m_device.name();
    logLine(std::string(when) + " on " + name + ": " + text);
}

DeviceSession::~DeviceSession()
{
    release();
}

void DeviceSession::release()
{
    if (m_open)
        m_device.close();
    m_open = false;
}

bool DeviceSession::receive(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& replies)
{
    std::size_t used = 0;
    while (used < length || m_parser.hasFrame()) {
        used += m_parser.feed(data + used, length - used);
        if (m_parser.error() != FrameError::None) {
            appendReply(replies, STATUS_INVALID_PARAMETER, nullptr, 0);
            return false;
        }
        if (!m_parser.hasFrame())
            break;
        RequestParser::Frame frame = m_parser.takeFrame();
        const bool keep = handle(frame, replies);
        m_parser.recycle(std::move(frame.body));
        if (!keep)
            return false;
    }
    return true;
}

bool DeviceSession::handle(RequestParser::Frame& frame, std::vector<std::uint8_t>& replies)
{
    const bool keep = handle(frame, m_appendReply);
    replies.insert(replies.end(), m_appendReply.data(), m_appendReply.data() + m_appendReply.size());
    m_appendReply.clear();
    return keep;
}

bool DeviceSession::handle(RequestParser::Frame& frame, ReplyBuffer& reply)
{
    const RequestHeader& header = frame.header;
    reply.clear();
    if (header.kind == FrameKind::Close) {
        release();
        reply.set(STATUS_SUCCESS);
        return false;
    }
    if (!m_open) {
        // A device that was not ready at connect may be ready now; an explicit open retries.
        if (header.kind == FrameKind::Open) {
            m_openStatus = m_device.open();
            m_open = ntSuccess(m_openStatus);
        }
        reply.set(m_openStatus);
        return true;
    }
    switch (header.kind) {
    case FrameKind::Open:
        reply.set(STATUS_SUCCESS);
        return true;
    case FrameKind::Read:
    case FrameKind::Write:
        reply.set(m_device.readWrite());
        return true;
    case FrameKind::Ioctl:
        break;
    case FrameKind::Close:
        return false;
    }

    // The parser guarantees the body holds the input and, where carried, the second buffer.
    const bool carried = frameCarriesSecondBuffer(header.kind, header.code);
    const std::uint32_t inputLength = header.inputLength;
    // The driver writes its output straight into the reply; a carried data buffer is used where
    // it arrived, in the body. Empty buffers are still valid addresses, as the system buffer of a
    // buffered request is: copies of zero bytes further down must not be handed a null pointer.
    std::uint8_t* output = nullptr;
    try {
        output = reply.prepare(carried ? 0 : header.outputCapacity);
    } catch (const std::bad_alloc&) {
        reply.set(STATUS_INSUFFICIENT_RESOURCES);
        return true;
    }
    if (carried && header.outputCapacity > 0)
        output = frame.body.data() + inputLength;
    std::uint32_t returned = 0;
    const NtStatus status = m_device.deviceControl(header.code, inputLength == 0 ? m_empty : frame.body.data(),
                                                   inputLength, output, header.outputCapacity, returned);
    // Never more than the capacity, whatever the driver reports.
    const std::size_t length = std::min<std::size_t>(returned, header.outputCapacity);
    if (carried && length > 0) {
        try {
            std::memcpy(reply.prepare(length), output, length);
        } catch (const std::bad_alloc&) {
            reply.set(STATUS_INSUFFICIENT_RESOURCES);
            return true;
        }
    }
    reply.finish(status, length);
    if (header.code == IOCTL_QV_STOP_PLAY)
        logNewLosses("play stopped");
    else if (header.code == IOCTL_QV_STOP_RECORD)
        logNewLosses("capture stopped");
    else if (isRecordDataCode(header.code) && !ntSuccess(status) &&
             m_device.counters().recordStalls != m_countersSeen.recordStalls)
        logNewLosses("capture halted");
    return true;
}

} // namespace qvusb
