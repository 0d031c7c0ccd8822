#pragma once

// The RTP fixed header (RFC 3550) in front of a datagram of transport packets, as the sender
// writes it and the receiver reads it. Payload type 33 is MPEG-2 transport stream (RFC 3551).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

namespace zem::engine {

inline constexpr std::size_t kRtpHeaderSize = 12;
inline constexpr std::uint8_t kRtpPayloadTypeMp2t = 33;

// Writes the 12 header bytes: version 2, no padding, extension or CSRC, the marker bit set and
// payload type 33 (0x80 0xA1), then sequence, timestamp and synchronisation source big-endian.
void writeRtpHeader(std::uint8_t* out, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc);

// What a received RTP datagram carries.
struct RtpDatagram {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    bool marker = false;
    std::uint8_t payloadType = 0;
    std::size_t payloadOffset = 0;  // past the CSRC list and a header extension
    std::size_t payloadLength = 0;  // without padding
};

// None for a datagram that is not RTP version 2 or whose header, CSRC list, extension or padding
// do not fit into length bytes.
std::optional<RtpDatagram> parseRtpDatagram(const std::uint8_t* data, std::size_t length);

// The synchronisation source and sequence counter of one sending socket object: both drawn from a
// pseudo-random generator with values 0..32767 when the object is made, the source first. The
// sequence runs on for the object's life (across stops and starts of the output).
class RtpSource {
public:
    RtpSource();
    std::uint32_t ssrc() const { return m_ssrc; }
    // The sequence number of the next datagram; takes it.
    std::uint16_t takeSequence() { return static_cast<std::uint16_t>(m_sequence++); }
    std::uint16_t peekSequence() const { return static_cast<std::uint16_t>(m_sequence); }

private:
    std::uint32_t m_ssrc = 0;
    std::uint32_t m_sequence = 0;
};

}  // namespace zem::engine
