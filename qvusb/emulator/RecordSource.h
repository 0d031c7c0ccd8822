// The record side of the FPGA model. While capture runs, packets arrive at the input at the input
// bitrate (counted without time stamps) from the generated stream or from a file; the FPGA keeps
// or drops each by its PID filter table, appends the time stamp when stamping is on, and writes
// what it keeps into the record FIFO, from which bulk IN transfers take it. When the host does not
// read fast enough the oldest bytes are lost (overflow). Not locked: the device calls it with its
// own lock held.
#pragma once

#include "PacketInput.h"

#include "RingBuffer.h"

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qvusb::emu {

// What the capture word (register word 0) and the PID table ask of the input, read at each step.
struct CaptureSettings {
    bool timeStamping = false;
    bool pidFilter = false; // only the PIDs of the table pass
    bool exclusive = false; // with pidFilter: the PIDs of the table are dropped instead
    std::bitset<8192> tablePids;

    bool passes(std::uint16_t pid) const { return !pidFilter || tablePids.test(pid) != exclusive; }
};

class RecordSource {
public:
    static constexpr std::size_t kTimeStampSize = 4;

    // Without `input` the board records the generated stream.
    RecordSource(std::uint64_t inputBitrate, std::size_t fifoSize, std::unique_ptr<PacketInput> input = nullptr);
    ~RecordSource();
    RecordSource(const RecordSource&) = delete;
    RecordSource& operator=(const RecordSource&) = delete;

    // Record on (0x2C) and off (0x2D): transfers are filled only while it is on.
    void start() { m_recording = true; }
    void stop() { m_recording = false; }
    bool recording() const { return m_recording; }

    // One step of device time with capture running. Settings apply from the next packet that
    // begins to arrive. True when the FIFO overflowed and bytes were lost.
    bool fill(std::chrono::nanoseconds step, const CaptureSettings& settings);
    // Hands the next `length` bytes of the FIFO to `buffer`; false, taking nothing, while the FIFO
    // holds fewer.
    bool deliver(std::uint8_t* buffer, std::size_t length);

    void emptyFifo();
    // Device reset: stopped, FIFO empty, no partial packet pending.
    void reset();

    std::uint64_t inputBitrate() const { return m_inputBitrate; }
    // Size of the packets at the input: 188, or 204.
    std::size_t inputPacketSize() const { return m_input->packetSize(); }
    std::uint64_t level() const { return m_fifo ? m_fifo->fill() : 0; }
    std::uint64_t bytesDelivered() const { return m_delivered; }
    // Bytes lost because the FIFO was full.
    std::uint64_t bytesLost() const { return m_lost; }

private:
    // Takes the next packet off the input and decides what of it goes into the FIFO.
    void beginPacket(const CaptureSettings& settings);
    RingBuffer& fifo();

    const std::uint64_t m_inputBitrate;
    const std::size_t m_fifoSize;
    std::unique_ptr<PacketInput> m_input;
    std::unique_ptr<RingBuffer> m_fifo; // made at the first packet: most boards never record
    bool m_recording = false;
    std::uint64_t m_delivered = 0;
    std::uint64_t m_lost = 0;
    std::uint64_t m_fillCarry = 0;   // bit-nanoseconds not yet a whole byte
    std::uint64_t m_inputBytes = 0;  // bytes that have arrived at the input, the clock of the stamps

    // The packet arriving: its bytes with the stamp behind them, how much of it has arrived, and
    // how much of what the FIFO takes of it is in.
    std::array<std::uint8_t, PacketInput::kLargestPacket + kTimeStampSize> m_unit{};
    std::size_t m_unitLength = 0; // bytes the FIFO takes of it: 0 when it is dropped
    std::size_t m_arrived = 0;    // input bytes of it that have arrived
    std::size_t m_written = 0;    // bytes of it in the FIFO
    bool m_arriving = false;
};

} // namespace qvusb::emu
