// Endless MPEG transport stream for the record source: PAT and PMT twice a second of stream time
// (by byte position), one program whose PCR rides on the elementary-stream PID, continuity counters
// kept per PID. PCR values follow the byte position at the configured bitrate, so a stream read
// back at that rate has a clean clock.
//
// With time stamping on, each 188-byte packet is followed by 4 bytes: the 27 MHz clock (big-endian,
// wrapping at 32 bits) at the moment the packet's first byte arrived at the input, as the FPGA
// appends it. The switch takes effect at the next packet boundary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvusb::emu {

class TsGenerator {
public:
    static constexpr std::size_t kPacketSize = 188;
    static constexpr std::size_t kTimeStampSize = 4;
    static constexpr std::uint16_t kPmtPid = 0x0100;
    static constexpr std::uint16_t kStreamPid = 0x0101;
    static constexpr std::uint16_t kProgramNumber = 1;

    explicit TsGenerator(std::uint64_t bitrate);

    // Produces the next bytes of the stream; a packet may be split across calls.
    void produce(std::uint8_t* out, std::size_t length);
    void skip(std::uint64_t length);
    std::uint64_t position() const { return m_position; }

    void setTimeStamping(bool on) { m_timeStamping = on; }
    // Bytes per packet of what produce() hands out from the next packet on.
    std::size_t unitSize() const { return m_timeStamping ? kPacketSize + kTimeStampSize : kPacketSize; }

private:
    void buildPacket();
    void buildPsi(std::uint16_t pid, const std::uint8_t* section, std::size_t sectionLength);
    void buildStreamPacket();
    std::uint8_t nextCounter(std::uint16_t pid);
    // 27 MHz ticks at which byte `offset` of the untimed stream passes the input.
    std::uint64_t ticksAt(std::uint64_t offset) const;

    std::uint64_t m_bitrate;
    std::uint64_t m_position = 0; // bytes produced so far
    std::uint64_t m_packetIndex = 0;
    std::array<std::uint8_t, kPacketSize + kTimeStampSize> m_packet{};
    std::size_t m_packetLength = kPacketSize;  // bytes of m_packet in use: 188, or 192 with its stamp
    std::size_t m_packetOffset = kPacketSize; // next byte of m_packet to hand out
    bool m_timeStamping = false;
    std::uint8_t m_patCounter = 0;
    std::uint8_t m_pmtCounter = 0;
    std::uint8_t m_streamCounter = 0;
};

} // namespace qvusb::emu
