#include "qvapi/Device.h"

#include "SocketChannel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <qvusb/QvUsbSocketProtocol.h>
#include <system_error>

namespace {

// Connecting is local and quick; a daemon that does not accept within this time is not serving.
constexpr std::chrono::milliseconds kConnectTimeout{2000};
// The driver answers an open from its own state, without asking the device.
constexpr std::chrono::milliseconds kOpenTimeout{5000};

constexpr const char* kInterfacePathPrefix = "\\\\?\\";

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

const char* channelResultText(qvusb::ChannelResult result)
{
    switch (result) {
    case qvusb::ChannelResult::Ok:
        return "ok";
    case qvusb::ChannelResult::Timeout:
        return "the driver did not answer in time";
    case qvusb::ChannelResult::Closed:
        return "the driver closed the connection";
    case qvusb::ChannelResult::BadReply:
        return "the driver's reply was malformed";
    case qvusb::ChannelResult::ForeignServer:
        return "the socket is served by another user than the driver's";
    case qvusb::ChannelResult::Error:
        break;
    }
    return "the driver's socket could not be reached";
}

} // namespace

namespace qvapi {

std::string socketPathForDevicePath(const std::string& devicePath)
{
    // Only a device interface path names a device; anything else (the demo board's name) is
    // not looked for at all.
    if (devicePath.rfind(kInterfacePathPrefix, 0) != 0)
        return {};
    const std::string name = qvusb::qvSocketNameForPath(devicePath);
    // A name that could leave the runtime directory is no device of ours.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    const std::filesystem::path directory(qvusb::qvRuntimeDirectory());
    const std::filesystem::path exact = directory / name;
    std::error_code error;
    if (std::filesystem::exists(exact, error))
        return exact.string();
    // The library keeps paths upper-cased while the driver names sockets as the bus reported
    // them; the device is the same either way.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        if (sameIgnoringCase(candidate, name))
            return it->path().string();
    }
    return exact.string();
}

} // namespace qvapi

CDevice::CDevice() = default;

CDevice::~CDevice()
{
    Close();
}

BOOL CDevice::Open(const char* path)
{
    Close();
    std::lock_guard lock(m_channelMutex);
    m_openError.clear();
    const std::string socketPath = path ? qvapi::socketPathForDevicePath(path) : std::string();
    if (socketPath.empty()) {
        m_openError = "not a device path";
        return TRUE;
    }
    if (connectLocked(socketPath)) {
        m_socketPath = socketPath;
        m_open = true;
    }
    return TRUE;
}

bool CDevice::connectLocked(const std::string& socketPath)
{
    auto channel = std::make_unique<qvusb::SocketChannel>();
    const qvusb::ChannelResult connected = channel->connect(socketPath, kConnectTimeout);
    if (connected != qvusb::ChannelResult::Ok) {
        m_openError = std::string(channelResultText(connected)) + ": " + socketPath;
        return false;
    }
    // The driver refuses opens while the device is stopping or gone; ask now so that such a
    // channel fails its first transfer at once, as an unopened one does.
    qvusb::ChannelReply reply;
    const qvusb::ChannelResult opened =
        channel->transact(qvusb::FrameKind::Open, 0, nullptr, 0, 0, reply, kOpenTimeout);
    if (opened != qvusb::ChannelResult::Ok) {
        m_openError = std::string(channelResultText(opened)) + ": " + socketPath;
        return false;
    }
    if (!qvusb::ntSuccess(reply.status)) {
        char text[64];
        std::snprintf(text, sizeof(text), "the driver refused the open (status 0x%08X)", reply.status);
        m_openError = text;
        return false;
    }
    m_channel = std::move(channel);
    return true;
}

void CDevice::Close()
{
    // Waits for a transfer in progress: its socket must not be closed under it. Transfers are
    // bounded by their own time limits, so this wait ends.
    std::lock_guard lock(m_channelMutex);
    m_open = false;
    m_socketPath.clear();
    if (m_channel) {
        qvusb::ChannelReply reply;
        // A polite goodbye; the daemon also copes with a connection that just ends.
        m_channel->transact(qvusb::FrameKind::Close, 0, nullptr, 0, 0, reply, std::chrono::milliseconds(1000));
        m_channel->close();
        m_channel.reset();
    }
}

bool CDevice::isOpen() const
{
    return m_open.load();
}

BOOL CDevice::IoControl(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                        std::uint32_t* outputSize)
{
    return transact(static_cast<int>(qvusb::FrameKind::Ioctl), code, input, inputSize, output, outputSize);
}

BOOL CDevice::Write(const void* buffer, std::uint32_t* length)
{
    if (length == nullptr)
        return FALSE;
    // Nothing comes back from a write but its status; the count written is the reply's.
    std::uint32_t returned = 0;
    if (!transact(static_cast<int>(qvusb::FrameKind::Write), 0, buffer, *length, nullptr, &returned))
        return FALSE;
    *length = returned;
    return TRUE;
}

BOOL CDevice::Read(void* buffer, std::uint32_t* length)
{
    return transact(static_cast<int>(qvusb::FrameKind::Read), 0, nullptr, 0, buffer, length);
}

BOOL CDevice::transact(int kind, std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                       std::uint32_t* outputSize)
{
    if (!m_open.load())
        return FALSE;
    const auto frameKind = static_cast<qvusb::FrameKind>(kind);
    const std::uint32_t capacity = outputSize ? *outputSize : 0;
    if ((input == nullptr && inputSize > 0) || (output == nullptr && capacity > 0))
        return FALSE;
    // The daemon drops a connection whose frame breaks its limits: such a request is refused
    // here instead of costing the channel.
    if (inputSize > qvusb::frameMaxInput(frameKind, code) || capacity > qvusb::frameMaxOutput(frameKind, code))
        return FALSE;

    std::unique_lock lock(m_channelMutex, std::defer_lock);
    if (!lock.try_lock_for(m_channelWait))
        return FALSE;
    if (!m_open.load())
        return FALSE;
    // The connection of a request that ran late was dropped; this one gets a fresh connection.
    // A device that cannot be reached or opened any more is gone, as for a closed connection.
    if (!m_channel && !connectLocked(m_socketPath)) {
        m_open = false;
        return FALSE;
    }

    // With the direct methods the output buffer is the data buffer; for the codes where the
    // driver reads it, its bytes travel with the request and nothing is copied back into it.
    const bool dataSource = qvusb::frameCarriesSecondBuffer(frameKind, code);
    qvusb::ChannelReply reply;
    const qvusb::ChannelResult result =
        m_channel->transact(frameKind, code, static_cast<const std::uint8_t*>(input), inputSize, capacity, reply,
                            m_transferTimeout, dataSource ? static_cast<const std::uint8_t*>(output) : nullptr);
    if (result != qvusb::ChannelResult::Ok) {
        // A late or broken reply would be taken for the answer to the next request: the
        // connection cannot be used any more. Only a late one leaves the device worth asking
        // again; a connection the driver ended or garbled means the device or driver has gone.
        m_channel->close();
        m_channel.reset();
        if (result != qvusb::ChannelResult::Timeout)
            m_open = false;
        return FALSE;
    }
    if (!qvusb::ntSuccess(reply.status))
        return FALSE;
    // transact() has already refused replies larger than the capacity.
    const std::size_t returned = std::min<std::size_t>(reply.output.size(), capacity);
    if (!dataSource && returned > 0)
        std::memcpy(output, reply.output.data(), returned);
    if (outputSize)
        *outputSize = static_cast<std::uint32_t>(returned);
    return TRUE;
}
