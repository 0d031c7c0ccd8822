// What arrives at a board's record input, one transport packet at a time, before the FPGA filters
// and time-stamps it: the generated stream (TsGenerator) or a file's packets (RecordFileInput).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvusb::emu {

class PacketInput {
public:
    static constexpr std::size_t kLargestPacket = 204;

    virtual ~PacketInput() = default;
    // Bytes of every packet: 188, or 204 with its 16 parity bytes.
    virtual std::size_t packetSize() const = 0;
    // Writes the next packet, packetSize() bytes, to `out`.
    virtual void nextPacket(std::uint8_t* out) = 0;
};

} // namespace qvusb::emu
