#pragma once

// A byte channel to a device's serial peer (the stand-alone controller's boot loader): send
// bytes, receive bytes with a time limit. A failed operation leaves its reason in lastError(),
// which the caller turns into its own state; nothing is shown from here.
//
// One channel is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvapi {

struct ErrorMsg {
    std::string text;
};

class CommChannel {
public:
    virtual ~CommChannel() = default;

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual bool sendByte(std::uint8_t byte) = 0;
    virtual bool sendBytes(const std::uint8_t* data, std::size_t count) = 0;
    // Waits for the byte up to the channel's time limit.
    virtual bool receiveByte(std::uint8_t& byte) = 0;
    // Waits for all `count` bytes; the time limit applies to each wait without a byte.
    virtual bool receiveBytes(std::uint8_t* data, std::size_t count) = 0;

    const ErrorMsg& lastError() const { return m_error; }

protected:
    bool fail(const char* text)
    {
        m_error.text = text;
        return false;
    }

private:
    ErrorMsg m_error;
};

} // namespace qvapi
