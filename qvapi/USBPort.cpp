/*
 * Carries bytes to and from the controller through CDevice::IoControl, using the driver's channel
 * open, close, write and read codes. open and close do nothing when m_open already says so, and
 * the destructor closes a channel left open. Sends and receives do not check m_open. Every failure
 * passes its text to fail and returns what fail returns.
 */
#include "qvapi/USBPort.h"

#include "qvapi/Device.h"

#include <qvusb/QvUsbProtocol.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace qvapi {

namespace {

// One request carries at most this much; a longer send goes in several.
constexpr std::size_t kLargestTransfer = 4096;

} // namespace

USBPort::USBPort(CDevice& device, std::chrono::milliseconds timeout, std::chrono::milliseconds poll)
    : m_device(device), m_timeout(timeout), m_poll(poll)
{
}

USBPort::~USBPort()
{
    if (m_open)
        close();
}

bool USBPort::open()
{
    if (m_open)
        return true;
    std::uint32_t none = 0;
    if (!m_device.IoControl(qvusb::IOCTL_QV_CHANNEL_OPEN, nullptr, 0, nullptr, &none))
        return fail("Open USB channel failed!");
    m_open = true;
    return true;
}

bool USBPort::close()
{
    if (!m_open)
        return true;
    // Cleared before the call, so a failed close still leaves the port counted as closed, and a
    // later close does nothing.
    m_open = false;
    std::uint32_t none = 0;
    if (!m_device.IoControl(qvusb::IOCTL_QV_CHANNEL_CLOSE, nullptr, 0, nullptr, &none))
        return fail("Close USB channel failed!");
    return true;
}

bool USBPort::sendByte(std::uint8_t byte)
{
    std::uint32_t none = 0;
    if (!m_device.IoControl(qvusb::IOCTL_QV_CHANNEL_WRITE, &byte, 1, nullptr, &none))
        return fail("Error writing byte to COM port!");
    return true;
}

bool USBPort::sendBytes(const std::uint8_t* data, std::size_t count)
{
    // Split into requests of at most kLargestTransfer bytes: 10000 bytes go as 4096, 4096 and
    // 1808. A count of 0 sends nothing and succeeds.
    for (std::size_t sent = 0; sent < count;) {
        const std::size_t piece = std::min(kLargestTransfer, count - sent);
        std::uint32_t none = 0;
        if (!m_device.IoControl(qvusb::IOCTL_QV_CHANNEL_WRITE, data + sent, static_cast<std::uint32_t>(piece),
                                nullptr, &none))
            return fail("Error writing multiple bytes to COM port!");
        sent += piece;
    }
    return true;
}

bool USBPort::receiveByte(std::uint8_t& byte)
{
    return receiveBytes(&byte, 1);
}

bool USBPort::receiveBytes(std::uint8_t* data, std::size_t count)
{
    std::chrono::milliseconds waited{0};
    for (std::size_t received = 0; received < count;) {
        // length goes in as the most bytes wanted and comes back as what the driver delivered.
        std::uint32_t length = static_cast<std::uint32_t>(std::min(kLargestTransfer, count - received));
        if (!m_device.IoControl(qvusb::IOCTL_QV_CHANNEL_READ, nullptr, 0, data + received, &length))
            return fail("Error reading byte to COM port!");
        if (length > 0) {
            // Capped at what is still wanted, so a driver reporting more than it was asked for
            // cannot push received past count.
            received += std::min<std::size_t>(length, count - received);
            // Reset on each arrival, so the time limit counts from the last data, not from the
            // start of the call.
            waited = std::chrono::milliseconds(0);
            continue;
        }
        // With a timeout of 2000 ms and a poll of 100 ms, the 21st empty read in a row fails,
        // after 20 sleeps.
        if (waited >= m_timeout)
            return fail("Timeout during COM-port read operation!");
        std::this_thread::sleep_for(m_poll);
        // At least 1 ms per round, so a zero poll interval still reaches the time limit.
        waited += std::max(m_poll, std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace qvapi
