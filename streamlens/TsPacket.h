#pragma once

#include "streamlens/Base/Export.h"

#include <cstdint>

inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr int kPidCount = 8192;
inline constexpr int kNullPid = 8191;
inline constexpr int kTsPacketLength = 188;

namespace streamlens {

// Header fields of a transport packet read and written where the packet lies.
class TsHeaderView {
public:
    explicit TsHeaderView(std::uint8_t* packet) : m_p(packet) {}

    std::uint8_t* data() const { return m_p; }
    bool transportError() const { return (m_p[1] & 0x80) != 0; }
    bool payloadUnitStart() const { return (m_p[1] & 0x40) != 0; }
    bool transportPriority() const { return (m_p[1] & 0x20) != 0; }
    int pid() const { return ((m_p[1] & 0x1F) << 8) | m_p[2]; }
    int scrambling() const { return m_p[3] >> 6; }
    int adaptationFieldControl() const { return (m_p[3] >> 4) & 0x03; }
    bool hasAdaptationField() const { return (m_p[3] & 0x20) != 0; }
    bool hasPayload() const { return (m_p[3] & 0x10) != 0; }
    int continuityCounter() const { return m_p[3] & 0x0F; }
    void setContinuityCounter(int cc) { m_p[3] = static_cast<std::uint8_t>((m_p[3] & 0xF0) | (cc & 0x0F)); }

private:
    std::uint8_t* m_p;
};

// The six PCR bytes of an adaptation field: 33-bit base, six reserved bits, 9-bit extension.
inline std::uint64_t readPcr(const std::uint8_t* f)
{
    const std::uint64_t base = (std::uint64_t{f[0]} << 25) | (std::uint64_t{f[1]} << 17) |
                               (std::uint64_t{f[2]} << 9) | (std::uint64_t{f[3]} << 1) | (f[4] >> 7);
    const std::uint64_t ext = (std::uint64_t{f[4] & 0x01u} << 8) | f[5];
    return base * 300 + ext;
}

// Writes pcr (27 MHz ticks) keeping the reserved bits; the base keeps its low 33 bits.
inline void writePcr(std::uint8_t* f, std::uint64_t pcr)
{
    const std::uint64_t base = (pcr / 300) & 0x1FFFFFFFFull;
    const std::uint64_t ext = pcr % 300;
    f[0] = static_cast<std::uint8_t>(base >> 25);
    f[1] = static_cast<std::uint8_t>(base >> 17);
    f[2] = static_cast<std::uint8_t>(base >> 9);
    f[3] = static_cast<std::uint8_t>(base >> 1);
    f[4] = static_cast<std::uint8_t>(((base & 1) << 7) | (f[4] & 0x7E) | (ext >> 8));
    f[5] = static_cast<std::uint8_t>(ext);
}

}  // namespace streamlens

// Cursor over one packet in the caller's buffer. It copies nothing; the end bounds what the
// decoders may read or write of this packet.
class STREAMLENS_API CTSPacket {
public:
    CTSPacket(std::uint8_t* packet, int length) : m_start(packet), m_read(packet), m_end(packet + length) {}

    // Hands out the read position and moves it n bytes on.
    std::uint8_t* Read(int n)
    {
        std::uint8_t* p = m_read;
        m_read += n;
        return p;
    }
    std::uint8_t* getStart() const { return m_start; }
    std::uint8_t* getReadPos() const { return m_read; }
    std::uint8_t* getEnd() const { return m_end; }
    int getLength() const { return static_cast<int>(m_end - m_start); }

private:
    std::uint8_t* m_start;
    std::uint8_t* m_read;
    std::uint8_t* m_end;
};

// The four header bytes as one word; from the least significant bit: sync byte (8),
// transport_error_indicator (1), payload_unit_start_indicator (1), transport_priority (1), PID (13),
// transport_scrambling_control (2), adaptation_field_control (2), continuity_counter (4).
class STREAMLENS_API TSPacketHeader {
public:
    explicit TSPacketHeader(std::uint8_t* packet)
        : m_word(std::uint32_t{packet[0]} | (std::uint32_t{(packet[1] >> 7) & 1u} << 8) |
                 (std::uint32_t{(packet[1] >> 6) & 1u} << 9) | (std::uint32_t{(packet[1] >> 5) & 1u} << 10) |
                 (std::uint32_t{((packet[1] & 0x1Fu) << 8) | packet[2]} << 11) |
                 (std::uint32_t{(packet[3] >> 6) & 3u} << 24) | (std::uint32_t{(packet[3] >> 4) & 3u} << 26) |
                 (std::uint32_t{packet[3] & 0x0Fu} << 28)),
          m_fourthByte(packet + 3)
    {
    }

    std::uint32_t getWord() const { return m_word; }
    int getSyncByte() const { return static_cast<int>(m_word & 0xFF); }
    int getTransportErrorIndicator() const { return (m_word >> 8) & 1; }
    int getPayloadUnitStartIndicator() const { return (m_word >> 9) & 1; }
    int getTransportPriority() const { return (m_word >> 10) & 1; }
    int getPid() const { return (m_word >> 11) & 0x1FFF; }
    int getTransportScramblingControl() const { return (m_word >> 24) & 3; }
    int getAdaptationFieldControl() const { return (m_word >> 26) & 3; }
    int getContinuityCounter() const { return (m_word >> 28) & 0x0F; }
    std::uint8_t* getFourthByte() const { return m_fourthByte; }

private:
    std::uint32_t m_word;
    std::uint8_t* m_fourthByte;
};
