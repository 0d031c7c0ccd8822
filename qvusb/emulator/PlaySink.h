// The play side of the FPGA model: the FIFO that bulk OUT transfers fill and the output drains
// at the output bitrate while output runs. Not locked: the device calls it with its own lock held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qvusb::emu {

class PlaySink {
public:
    explicit PlaySink(std::size_t fifoSize) : m_fifoSize(fifoSize) {}

    // Play on (0x2A) and off (0x2B): transfers are taken only while it is on.
    void start() { m_playing = true; }
    void stop() { m_playing = false; }
    bool playing() const { return m_playing; }

    // Whole transfers only: false (the device NAKs) until the FIFO has room for all of it.
    bool accept(std::size_t length);
    // One step of device time with the output running at `bitrate`; true when the output found
    // the FIFO short of what it had to send (underflow).
    bool drain(std::chrono::nanoseconds step, std::uint32_t bitrate);

    void emptyFifo() { m_level = 0; }
    // Device reset: stopped, FIFO empty, no partial byte pending.
    void reset();

    std::uint64_t level() const { return m_level; }
    std::uint64_t bytesReceived() const { return m_received; }
    std::uint64_t bytesDrained() const { return m_drained; }

private:
    const std::size_t m_fifoSize;
    bool m_playing = false;
    std::uint64_t m_level = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_drained = 0;
    std::uint64_t m_drainCarry = 0; // bit-nanoseconds not yet a whole byte
};

} // namespace qvusb::emu
