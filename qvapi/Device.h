#pragma once

// The one channel between the library and a device: an open connection to the device's socket
// in the driver's runtime directory, over which every control code, read and write is one request
// and one reply. Transfers on one object are serialised, so play, record and user-interface
// threads may share it.

#include "qvapi/DeviceInfo.h"
#include "qvapi/Export.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qvusb {
class SocketChannel;
}

class QVAPI_API CDevice {
public:
    CDevice();
    // Move-only: two objects closing one connection would close whatever reused its descriptor.
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // TRUE whether or not the device could be opened: callers learn it from the first transfer.
    // The reason of a failed open is kept in OpenError().
    virtual BOOL Open(const char* path);
    virtual void Close();
    virtual BOOL IoControl(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                           std::uint32_t* outputSize);
    virtual BOOL Write(const void* buffer, std::uint32_t* length);
    virtual BOOL Read(void* buffer, std::uint32_t* length);
    virtual ~CDevice();

    bool isOpen() const;
    const std::string& openError() const { return m_openError; }

    // How long a transfer waits for another thread's transfer on this object.
    static constexpr int kChannelWaitMs = 10000;
    void setChannelWait(std::chrono::milliseconds wait) { m_channelWait = wait; }
    // How long one request may take inside the driver before it fails. Its connection is then
    // dropped, so that its late reply cannot answer a later request, and the next request
    // connects again.
    static constexpr int kTransferTimeoutMs = 30000;
    void setTransferTimeout(std::chrono::milliseconds limit) { m_transferTimeout = limit; }

protected:
    // Held for the whole of one transfer.
    std::timed_mutex& channelMutex() { return m_channelMutex; }

private:
    BOOL transact(int kind, std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                  std::uint32_t* outputSize);
    // Connects to the socket and opens the device there; with the channel mutex held.
    bool connectLocked(const std::string& socketPath);

    // Null while open means the last connection was dropped after a late reply.
    std::unique_ptr<qvusb::SocketChannel> m_channel;
    std::timed_mutex m_channelMutex;
    std::atomic<bool> m_open{false};
    std::string m_socketPath;
    std::chrono::milliseconds m_channelWait{kChannelWaitMs};
    std::chrono::milliseconds m_transferTimeout{kTransferTimeoutMs};
    std::string m_openError;
};

namespace qvapi {

// Where the socket of a device path lives (QVUSB_RUNTIME_DIR or the default directory).
QVAPI_API std::string socketPathForDevicePath(const std::string& devicePath);

} // namespace qvapi
