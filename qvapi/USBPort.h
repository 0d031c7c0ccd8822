#pragma once

// The byte channel to the stand-alone controller through the board's driver: the driver's channel
// control codes carry the bytes over the board's USB connection. Receiving asks the driver for
// what has arrived and, while nothing has, waits a poll interval and asks again until the time
// limit has passed.

#include "qvapi/CommChannel.h"
#include "qvapi/Export.h"

#include <chrono>

class CDevice;

namespace qvapi {

class QVAPI_API USBPort final : public CommChannel {
public:
    USBPort(CDevice& device, std::chrono::milliseconds timeout, std::chrono::milliseconds poll);
    ~USBPort() override;
    USBPort(const USBPort&) = delete;
    USBPort& operator=(const USBPort&) = delete;

    bool open() override;
    bool close() override;
    bool sendByte(std::uint8_t byte) override;
    bool sendBytes(const std::uint8_t* data, std::size_t count) override;
    bool receiveByte(std::uint8_t& byte) override;
    bool receiveBytes(std::uint8_t* data, std::size_t count) override;

    bool isOpen() const { return m_open; }

private:
    CDevice& m_device;
    const std::chrono::milliseconds m_timeout;
    const std::chrono::milliseconds m_poll;
    bool m_open = false;
};

} // namespace qvapi
