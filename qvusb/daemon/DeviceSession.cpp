#include "DeviceSession.h"

#include <algorithm>
#include <new>

namespace qvusb {

DeviceSession::DeviceSession(DriverDevice& device)
    : m_device(device), m_openStatus(device.open()), m_open(ntSuccess(m_openStatus))
{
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
        if (!handle(m_parser.takeFrame(), replies))
            return false;
    }
    return true;
}

bool DeviceSession::handle(const RequestParser::Frame& frame, std::vector<std::uint8_t>& replies)
{
    const RequestHeader& header = frame.header;
    if (header.kind == FrameKind::Close) {
        release();
        appendReply(replies, STATUS_SUCCESS, nullptr, 0);
        return false;
    }
    if (!m_open) {
        // A device that was not ready at connect may be ready now; an explicit open retries.
        if (header.kind == FrameKind::Open) {
            m_openStatus = m_device.open();
            m_open = ntSuccess(m_openStatus);
        }
        appendReply(replies, m_openStatus, nullptr, 0);
        return true;
    }
    switch (header.kind) {
    case FrameKind::Open:
        appendReply(replies, STATUS_SUCCESS, nullptr, 0);
        return true;
    case FrameKind::Read:
    case FrameKind::Write:
        appendReply(replies, m_device.readWrite(), nullptr, 0);
        return true;
    case FrameKind::Ioctl:
        break;
    case FrameKind::Close:
        return false;
    }

    // The parser guarantees the body holds the input and, where carried, the second buffer.
    const bool carried = frameCarriesSecondBuffer(header.kind, header.code);
    const std::uint32_t inputLength = header.inputLength;
    // One buffer per connection, grown to the largest capacity asked for: a stream of requests
    // with large capacities costs no fresh allocation and clearing each time.
    try {
        if (m_output.size() < header.outputCapacity)
            m_output.resize(header.outputCapacity);
    } catch (const std::bad_alloc&) {
        appendReply(replies, STATUS_INSUFFICIENT_RESOURCES, nullptr, 0);
        return true;
    }
    // Empty buffers are still valid addresses, as the system buffer of a buffered request is:
    // copies of zero bytes further down must not be handed a null pointer.
    std::uint8_t* output = header.outputCapacity == 0 ? m_empty : m_output.data();
    if (carried)
        std::copy(frame.body.begin() + inputLength, frame.body.end(), output);
    std::uint32_t returned = 0;
    const NtStatus status = m_device.deviceControl(header.code, inputLength == 0 ? m_empty : frame.body.data(),
                                                   inputLength, output, header.outputCapacity, returned);
    // Never more than the capacity, whatever the driver reports.
    appendReply(replies, status, output, std::min<std::size_t>(returned, header.outputCapacity));
    return true;
}

} // namespace qvusb
