// The record side of the FPGA model: the input fills the record FIFO with generated transport
// stream at the input bitrate while capture runs, and bulk IN transfers take it out. When the host
// does not read fast enough the oldest bytes are lost. Not locked: the device calls it with its
// own lock held.
#pragma once

#include "TsGenerator.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qvusb::emu {

class RecordSource {
public:
    RecordSource(std::uint64_t inputBitrate, std::size_t fifoSize);

    // Record on (0x2C) and off (0x2D): transfers are filled only while it is on.
    void start() { m_recording = true; }
    void stop() { m_recording = false; }
    bool recording() const { return m_recording; }

    // Time stamping (capture word bit 8) takes effect at the next packet.
    void setTimeStamping(bool on) { m_generator.setTimeStamping(on); }
    // One step of device time with capture running; true when the FIFO overflowed and bytes were
    // lost (what follows them in the stream is a discontinuity, as on the board).
    bool fill(std::chrono::nanoseconds step);
    // Hands the next `length` bytes of the stream to `buffer`; false, taking nothing, while the
    // FIFO holds fewer.
    bool deliver(std::uint8_t* buffer, std::size_t length);

    void emptyFifo() { m_level = 0; }
    // Device reset: stopped, FIFO empty, no partial byte pending.
    void reset();

    std::uint64_t inputBitrate() const { return m_inputBitrate; }
    std::uint64_t level() const { return m_level; }
    std::uint64_t bytesDelivered() const { return m_delivered; }

private:
    const std::uint64_t m_inputBitrate;
    const std::size_t m_fifoSize;
    TsGenerator m_generator;
    bool m_recording = false;
    std::uint64_t m_level = 0;
    std::uint64_t m_delivered = 0;
    std::uint64_t m_fillCarry = 0; // bit-nanoseconds not yet a whole byte
};

} // namespace qvusb::emu
