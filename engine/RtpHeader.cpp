/*
 * Builds and parses the fixed RTP header of datagrams carrying MPEG transport stream.
 * writeRtpHeader fills the header in front of a payload from a sequence number, timestamp and
 * source id. parseRtpDatagram checks a received datagram and finds where its payload starts and
 * how long it is. RtpSource draws its starting source id and sequence at random.
 */
#include "engine/RtpHeader.h"

namespace zem::engine {

namespace {

// Writes most significant byte first; for example, 0x1234 in 2 bytes gives 0x12, 0x34.
void putBigEndian(std::uint8_t* out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

std::uint32_t getBigEndian(const std::uint8_t* in, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[i];
    return value;
}

}  // namespace

void writeRtpHeader(std::uint8_t* out, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc)
{
    // Version 2, with no padding, no extension and no contributing sources.
    out[0] = 0x80;
    // The marker bit is set in every header, together with the MPEG transport stream payload type.
    out[1] = 0x80 | kRtpPayloadTypeMp2t;
    putBigEndian(out + 2, sequence, 2);
    putBigEndian(out + 4, timestamp, 4);
    putBigEndian(out + 8, ssrc, 4);
}

std::optional<RtpDatagram> parseRtpDatagram(const std::uint8_t* data, std::size_t length)
{
    // The version in the top two bits must be 2.
    if (length < kRtpHeaderSize || (data[0] >> 6) != 2)
        return std::nullopt;
    RtpDatagram rtp;
    rtp.marker = (data[1] & 0x80) != 0;
    rtp.payloadType = data[1] & 0x7F;
    rtp.sequence = static_cast<std::uint16_t>(getBigEndian(data + 2, 2));
    rtp.timestamp = getBigEndian(data + 4, 4);
    rtp.ssrc = getBigEndian(data + 8, 4);
    // The low four bits count the contributing source ids of 4 bytes each; for example, 2 of them
    // put the payload at kRtpHeaderSize + 8.
    std::size_t offset = kRtpHeaderSize + std::size_t{4} * (data[0] & 0x0Fu);
    if ((data[0] & 0x10) != 0) {
        if (offset + 4 > length)
            return std::nullopt;
        // The extension has a 4-byte header whose second 16-bit half counts the 4-byte words that
        // follow.
        offset += 4 + std::size_t{4} * getBigEndian(data + offset + 2, 2);
    }
    if (offset > length)
        return std::nullopt;
    std::size_t padding = 0;
    if ((data[0] & 0x20) != 0) {
        // The last byte counts the padding bytes, itself included; 0 or a count reaching into the
        // header rejects the datagram.
        padding = data[length - 1];
        if (padding == 0 || offset + padding > length)
            return std::nullopt;
    }
    rtp.payloadOffset = offset;
    rtp.payloadLength = length - offset - padding;
    return rtp;
}

RtpSource::RtpSource()
{
    std::mt19937 generator{std::random_device{}()};
    // The source id and the first sequence number are both drawn from 0 to 32767.
    std::uniform_int_distribution<std::uint32_t> draw(0, 32767);
    m_ssrc = draw(generator);
    m_sequence = draw(generator);
}

}  // namespace zem::engine
