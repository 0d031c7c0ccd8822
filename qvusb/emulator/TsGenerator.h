// Endless MPEG transport stream for the record input when no file feeds it: PAT and PMT at a fixed
// packet interval, one program whose PCR rides on the elementary-stream PID, continuity counters
// kept per PID. PCR values follow the byte position at the configured bitrate, so a stream read
// back at that rate has a clean clock.
#pragma once

#include "PacketInput.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvusb::emu {

class TsGenerator final : public PacketInput {
public:
    static constexpr std::size_t kPacketSize = 188;
    static constexpr std::uint16_t kPmtPid = 0x0100;
    static constexpr std::uint16_t kStreamPid = 0x0101;
    static constexpr std::uint16_t kProgramNumber = 1;

    explicit TsGenerator(std::uint64_t bitrate);

    std::size_t packetSize() const override { return kPacketSize; }
    void nextPacket(std::uint8_t* out) override;
    // The next `length` bytes of the stream, for a reader that takes it in pieces of any size; a
    // packet may be split across calls. Not to be mixed with nextPacket().
    void produce(std::uint8_t* out, std::size_t length);

    // 27 MHz ticks at which byte `offset` of a stream at `bitrate` passes the input.
    static std::uint64_t ticksAt(std::uint64_t offset, std::uint64_t bitrate);

private:
    void buildPsi(std::uint8_t* packet, std::uint16_t pid, const std::uint8_t* section, std::size_t sectionLength);
    void buildStreamPacket(std::uint8_t* packet);
    std::uint8_t nextCounter(std::uint16_t pid);

    std::uint64_t m_bitrate;
    std::uint64_t m_packetIndex = 0;
    std::array<std::uint8_t, kPacketSize> m_piece{}; // the packet produce() hands out in pieces
    std::size_t m_pieceOffset = kPacketSize;
    std::uint8_t m_patCounter = 0;
    std::uint8_t m_pmtCounter = 0;
    std::uint8_t m_streamCounter = 0;
};

} // namespace qvusb::emu
