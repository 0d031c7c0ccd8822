/*
 * Builds MPEG transport stream test data: single 188-byte packets from a PacketSpec, PAT, PMT,
 * SDT, TDT and TOT sections with MPEG-2 CRC, PES headers and a timed single-program multiplex. It
 * also holds readers for PCR and PTS/DTS fields that invert the writers. packetizeSection threads
 * a continuity counter through a reference so repeated sections stay continuous. joinPackets and
 * makeMultiplex append the trailers of 192-, 204- and 208-byte layouts. makeMultiplex fills each
 * slot in priority order: a due PCR, then queued table packets, then the earliest due elementary
 * stream, otherwise a null packet.
 */
#include "streamlens/tests/support/TsBuilder.h"

#include "streamlens/Crc32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <tuple>

namespace streamlens::test {

namespace {

constexpr int kPacket = 188;
// Room after the four header bytes; an adaptation field, when present, takes its bytes from this
// room too.
constexpr int kPayloadRoom = 184;
constexpr std::uint64_t kPtsWrap = 1ull << 33;
// A PCR is a 33-bit base times 300 plus an extension below 300, so it wraps at 2^33 * 300 ticks of
// the 27 MHz clock.
constexpr std::uint64_t kPcrWrap = kPtsWrap * 300;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMjdOfEpoch = 40587;  // 1970-01-01

// Big-endian; only the low 16 bits of v are written.
void put16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Every packet size in this file must be one of the four transport layouts; anything else throws
// invalid_argument.
void checkPacketSize(int packetSize)
{
    if (packetSize != 188 && packetSize != 192 && packetSize != 204 && packetSize != 208)
        throw std::invalid_argument("packet size must be 188, 192, 204 or 208");
}

// Two decimal digits for 0..99: 23 becomes 0x23.
std::uint8_t bcd(int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

// UTC_time of EN 300 468 Annex C: MJD counts days from 1858-11-17, so it is the day number since
// the epoch shifted; floor division keeps times before 1970 on the right day. MJD holds 16 bits,
// so dates after 2038-04-22 wrap, as they do on the wire.
void putUtcTime(Bytes& out, std::int64_t seconds)
{
    // Example: -1 second truncates to days 0 and secondOfDay -1. The adjustment below turns that
    // into 86399 on day -1, giving MJD 40586 at 23:59:59.
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t secondOfDay = seconds % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    put16(out, static_cast<unsigned>((days + kMjdOfEpoch) & 0xFFFF));
    const int s = static_cast<int>(secondOfDay);
    out.push_back(bcd(s / 3600));
    out.push_back(bcd(s / 60 % 60));
    out.push_back(bcd(s % 60));
}

void appendCrc(Bytes& section, bool good)
{
    std::uint32_t crc = crc32Mpeg2(section.data(), section.size());
    // A bad CRC is the good one inverted, so it can never match by chance.
    if (!good)
        crc = ~crc;
    put32(section, crc);
}

// Five bytes of a PTS or DTS: 4-bit prefix, then bits 32..30, 29..15 and 14..0 each followed by a
// marker bit.
void putTimestamp(Bytes& out, unsigned prefix, std::uint64_t value)
{
    // Only 33 bits are kept, so values past the wrap start again from zero.
    value &= kPtsWrap - 1;
    // (value >> 29) & 0x0E places bits 32..30 at bits 3..1; the trailing 1 is the marker bit.
    out.push_back(static_cast<std::uint8_t>((prefix << 4) | ((value >> 29) & 0x0E) | 1));
    out.push_back(static_cast<std::uint8_t>(value >> 22));
    out.push_back(static_cast<std::uint8_t>(((value >> 14) & 0xFE) | 1));
    out.push_back(static_cast<std::uint8_t>(value >> 7));
    out.push_back(static_cast<std::uint8_t>(((value << 1) & 0xFE) | 1));
}

// The six PCR bytes: 33-bit base, six reserved bits set, 9-bit extension.
void putPcr(std::uint8_t* f, std::uint64_t pcr)
{
    pcr %= kPcrWrap;
    // Example: 27,000,005 gives base 90,000 and extension 5.
    const std::uint64_t base = pcr / 300;
    const std::uint64_t ext = pcr % 300;
    f[0] = static_cast<std::uint8_t>(base >> 25);
    f[1] = static_cast<std::uint8_t>(base >> 17);
    f[2] = static_cast<std::uint8_t>(base >> 9);
    f[3] = static_cast<std::uint8_t>(base >> 1);
    // Base bit 0 goes in bit 7, 0x7E sets the six reserved bits, and extension bit 8 goes in bit
    // 0.
    f[4] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
    f[5] = static_cast<std::uint8_t>(ext);
}

// Writes one 188-byte packet to out; the payload bytes are passed apart from the PacketSpec so that the
// multiplex can cut them out of a PES without copying into a vector per packet.
void writePacket(const PacketSpec& shape, const std::uint8_t* data, std::size_t dataLength, std::uint8_t* out)
{
    if (shape.pid < 0 || shape.pid > 8191)
        throw std::invalid_argument("PID out of range");
    if (!shape.payload && dataLength != 0)
        throw std::invalid_argument("payload bytes in a packet without payload");

    // An adaptation field is needed for flags or a PCR, and also when a short payload must be
    // padded with stuffing rather than with the fill byte.
    const bool flagsNeeded = shape.adaptation || shape.pcr.has_value() || shape.discontinuity;
    const bool stuffing = shape.payload && shape.stuffToEnd && dataLength < kPayloadRoom;
    const bool withAdaptation = flagsNeeded || stuffing;

    out[0] = 0x47;
    out[1] = static_cast<std::uint8_t>((shape.transportError ? 0x80 : 0) | (shape.unitStart ? 0x40 : 0) |
                                       (shape.pid >> 8));
    out[2] = static_cast<std::uint8_t>(shape.pid & 0xFF);
    out[3] = static_cast<std::uint8_t>(((shape.scrambling & 3) << 6) | (withAdaptation ? 0x20 : 0) |
                                       (shape.payload ? 0x10 : 0) | (shape.cc & 0x0F));

    std::size_t pos = 4;
    if (withAdaptation) {
        // adaptation_field_length counts the bytes after itself: the flags, the PCR, the stuffing.
        const std::size_t minimum = flagsNeeded ? 1u + (shape.pcr ? 6u : 0u) : 0u;
        // Example: stuffing 100 payload bytes gives length 83, so 4 + 1 + 83 + 100 = 188. A packet
        // without payload uses all 183 bytes after the length byte.
        std::size_t length = minimum;
        if (!shape.payload)
            length = kPayloadRoom - 1;
        else if (stuffing)
            length = kPayloadRoom - 1 - dataLength;
        // With flags set, a stuffed 183-byte payload would leave length 0, below the flags byte.
        // An unstuffed payload must fit beside the length byte and the field. Both cases throw.
        if (length < minimum || (shape.payload && length + 1 + dataLength > kPayloadRoom))
            throw std::length_error("payload does not fit beside the adaptation field");
        out[pos++] = static_cast<std::uint8_t>(length);
        const std::size_t end = pos + length;
        if (length > 0) {
            // Only discontinuity_indicator and PCR_flag are ever set; the other flag bits stay
            // zero.
            out[pos++] = static_cast<std::uint8_t>((shape.discontinuity ? 0x80 : 0) | (shape.pcr ? 0x10 : 0));
            if (shape.pcr) {
                putPcr(out + pos, *shape.pcr);
                pos += 6;
            }
            // Whatever part of the field the flags and PCR leave unused becomes 0xFF stuffing.
            std::fill(out + pos, out + end, std::uint8_t{0xFF});
            pos = end;
        }
    } else if (dataLength > kPayloadRoom) {
        throw std::length_error("payload longer than a packet");
    }

    if (dataLength)
        std::memcpy(out + pos, data, dataLength);
    // Bytes after the payload get the spec's fill value unless stuffing already used them. A
    // packet without payload has a full adaptation field, so nothing is filled here.
    std::fill(out + pos + dataLength, out + kPacket, shape.fill);
}

// The bytes that follow a transport packet in 204-, 192- and 208-byte streams: sixteen parity
// bytes (zero: nothing here checks them), then a four-byte time stamp, here the packet's index.
void writeTrailer(std::uint8_t* out, int packetSize, std::uint32_t index)
{
    // At 188 nothing is written. 204 and 208 get the parity bytes first, and 208 then also gets
    // the time stamp after them.
    if (packetSize == 204 || packetSize == 208) {
        std::memset(out, 0, 16);
        out += 16;
    }
    if (packetSize == 192 || packetSize == 208) {
        // The index is written big-endian, so the time stamp grows by one per packet.
        out[0] = static_cast<std::uint8_t>(index >> 24);
        out[1] = static_cast<std::uint8_t>(index >> 16);
        out[2] = static_cast<std::uint8_t>(index >> 8);
        out[3] = static_cast<std::uint8_t>(index);
    }
}

}  // namespace

Bytes makePacket(const PacketSpec& shape)
{
    // Any exception from writePacket propagates, so an invalid spec yields no packet.
    Bytes packet(kPacket);
    writePacket(shape, shape.data.data(), shape.data.size(), packet.data());
    return packet;
}

Bytes makeLongSection(std::uint8_t tableId, std::uint16_t tableIdExtension, const Bytes& body, std::uint8_t version,
                      bool goodCrc)
{
    // 5 counts the bytes between section_length and the body: extension (2), version byte,
    // section_number and last_section_number. 4 is the CRC.
    const std::size_t sectionLength = 5 + body.size() + 4;
    if (sectionLength > 4093)
        throw std::length_error("section body too long");
    Bytes s;
    s.reserve(3 + sectionLength);
    s.push_back(tableId);
    // section_syntax_indicator; the next bit is '0' in MPEG tables and reserved_future_use in DVB ones.
    const unsigned flags = tableId < 0x40 ? 0xB0 : 0xF0;
    // The flags fill the upper nibble and the length's top four bits the lower one; the 4093 limit
    // keeps those bits within a nibble.
    s.push_back(static_cast<std::uint8_t>(flags | (sectionLength >> 8)));
    s.push_back(static_cast<std::uint8_t>(sectionLength));
    put16(s, tableIdExtension);
    // 0xC0 sets the two reserved bits. version keeps five bits, so 33 becomes 1.
    s.push_back(static_cast<std::uint8_t>(0xC0 | ((version & 0x1F) << 1) | 1));  // current_next_indicator
    s.push_back(0);                                                               // section_number
    s.push_back(0);                                                               // last_section_number
    append(s, body);
    // The CRC covers everything from table_id to the end of the body.
    appendCrc(s, goodCrc);
    return s;
}

Bytes patSection(const std::vector<PatEntry>& programs, std::uint16_t tsId)
{
    Bytes body;
    for (const PatEntry& e : programs) {
        // Four bytes per program. 0xE000 sets the three reserved bits above the 13-bit PID.
        put16(body, static_cast<unsigned>(e.programNumber) & 0xFFFF);
        put16(body, 0xE000 | (static_cast<unsigned>(e.pid) & 0x1FFF));
    }
    return makeLongSection(0x00, tsId, body);
}

Bytes pmtSection(int programNumber, int pcrPid, const std::vector<EsEntry>& streams, const Bytes& programInfo)
{
    Bytes body;
    // PCR_PID comes first, then program_info_length, each with its reserved bits set.
    put16(body, 0xE000 | (static_cast<unsigned>(pcrPid) & 0x1FFF));
    put16(body, 0xF000 | static_cast<unsigned>(programInfo.size()));
    append(body, programInfo);
    for (const EsEntry& e : streams) {
        body.push_back(static_cast<std::uint8_t>(e.streamType));
        put16(body, 0xE000 | (static_cast<unsigned>(e.pid) & 0x1FFF));
        put16(body, 0xF000 | static_cast<unsigned>(e.descriptors.size()));
        append(body, e.descriptors);
    }
    // In a PMT the table_id_extension is the program number.
    return makeLongSection(0x02, static_cast<std::uint16_t>(programNumber), body);
}

Bytes sdtSection(const std::vector<SdtService>& services, std::uint16_t tsId, std::uint16_t onId, std::uint8_t tableId)
{
    Bytes body;
    // original_network_id precedes the service loop; the transport_stream_id already went into the
    // extension.
    put16(body, onId);
    body.push_back(0xFF);  // reserved_future_use
    for (const SdtService& service : services) {
        // Each service carries exactly one service descriptor, built from its type, provider and
        // name.
        const Bytes descriptor = serviceDescriptor(service.serviceType, service.provider, service.name);
        put16(body, static_cast<unsigned>(service.serviceId) & 0xFFFF);
        body.push_back(0xFC);  // no EIT schedule, no EIT present/following
        // running_status 4 (running), free_CA_mode 0, descriptors_loop_length
        put16(body, 0x8000 | static_cast<unsigned>(descriptor.size()));
        append(body, descriptor);
    }
    return makeLongSection(tableId, tsId, body);
}

Bytes tdtSection(std::int64_t utcSeconds)
{
    // table_id 0x70, syntax indicator 0, section_length 5: only the UTC_time follows, with no CRC.
    Bytes s{0x70, 0x70, 0x05};
    putUtcTime(s, utcSeconds);
    return s;
}

Bytes totSection(std::int64_t utcSeconds, const Bytes& descriptors)
{
    // 5 bytes of UTC_time, 2 of descriptors_loop_length, the descriptors and 4 of CRC; 1021 is the
    // SI section_length limit.
    const std::size_t sectionLength = 5 + 2 + descriptors.size() + 4;
    if (sectionLength > 1021)
        throw std::length_error("TOT descriptors too long");
    // 0x70 gives syntax indicator 0 plus the reserved bits. Unlike the TDT, the TOT ends with a
    // CRC.
    Bytes s{0x73, static_cast<std::uint8_t>(0x70 | (sectionLength >> 8)), static_cast<std::uint8_t>(sectionLength)};
    putUtcTime(s, utcSeconds);
    put16(s, 0xF000 | static_cast<unsigned>(descriptors.size()));
    append(s, descriptors);
    appendCrc(s, true);
    return s;
}

Bytes serviceDescriptor(int serviceType, const std::string& provider, const std::string& name)
{
    // These limits keep descriptor_length and each text's length byte within one byte.
    if (provider.size() > 250 || name.size() > 250 || provider.size() + name.size() + 3 > 255)
        throw std::length_error("service descriptor texts too long");
    Bytes d;
    d.reserve(5 + provider.size() + name.size());
    d.push_back(0x48);
    // service_type plus two length bytes plus both texts: provider "P" and name "TV" give 6, so
    // eight bytes in all.
    d.push_back(static_cast<std::uint8_t>(3 + provider.size() + name.size()));
    d.push_back(static_cast<std::uint8_t>(serviceType));
    for (const std::string* text : {&provider, &name}) {
        d.push_back(static_cast<std::uint8_t>(text->size()));
        // Characters are copied as raw bytes, with no character-table prefix.
        for (char ch : *text)
            d.push_back(static_cast<std::uint8_t>(ch));
    }
    return d;
}

Bytes languageDescriptor(const std::string& code, int audioType)
{
    if (code.size() != 3)
        throw std::invalid_argument("ISO 639 language code must have three characters");
    // Tag 0x0A, length 4: three code characters, then audio_type.
    return Bytes{0x0A, 4, static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
                 static_cast<std::uint8_t>(code[2]), static_cast<std::uint8_t>(audioType)};
}

std::vector<Bytes> packetizeSection(int pid, const Bytes& section, int& cc)
{
    std::vector<Bytes> packets;
    std::size_t pos = 0;
    do {
        PacketSpec shape;
        shape.pid = pid;
        shape.cc = cc;
        // Only the first packet starts the unit and carries pointer_field 0, so the section begins
        // right after it.
        shape.unitStart = pos == 0;
        if (shape.unitStart)
            shape.data.push_back(0x00);  // pointer_field
        // Example: a 200-byte section puts 183 bytes beside the pointer field, then 17 in a second
        // packet.
        const std::size_t take = std::min(section.size() - pos, kPayloadRoom - shape.data.size());
        shape.data.insert(shape.data.end(), section.begin() + static_cast<std::ptrdiff_t>(pos),
                         section.begin() + static_cast<std::ptrdiff_t>(pos + take));
        pos += take;
        packets.push_back(makePacket(shape));
        // cc is a reference, so consecutive calls on one PID continue the count. An empty section
        // still yields one packet.
        cc = (cc + 1) & 0x0F;
    } while (pos < section.size());
    return packets;
}

Bytes pesHeader(std::uint8_t streamId, std::optional<std::uint64_t> pts, std::optional<std::uint64_t> dts,
                std::size_t payloadBytes)
{
    if (dts && !pts)
        throw std::invalid_argument("a DTS needs a PTS");
    // These stream_ids carry no optional PES header (ISO/IEC 13818-1, 2.4.3.7).
    const bool bare = streamId == 0xBC || streamId == 0xBE || streamId == 0xBF || streamId == 0xF0 ||
                      streamId == 0xF1 || streamId == 0xF2 || streamId == 0xF8 || streamId == 0xFF;
    if (bare && pts)
        throw std::invalid_argument("this stream_id has no optional PES header");

    // Five bytes per time stamp.
    const std::size_t headerDataLength = pts ? (dts ? 10 : 5) : 0;
    // Counts the bytes after PES_packet_length: three flag and length bytes unless bare, then
    // header data and payload. PTS, DTS and 100 payload bytes give 113.
    const std::size_t afterLength = (bare ? 0 : 3 + headerDataLength) + payloadBytes;
    Bytes h{0x00, 0x00, 0x01, streamId};
    // PES_packet_length 0 (unbounded) is allowed for video and is what a long frame needs.
    put16(h, afterLength <= 0xFFFF ? static_cast<unsigned>(afterLength) : 0);
    if (!bare) {
        h.push_back(0x84);  // '10', not scrambled, data_alignment_indicator
        // PTS_DTS_flags is '11' for both stamps and '10' for a PTS alone.
        h.push_back(static_cast<std::uint8_t>(pts ? (dts ? 0xC0 : 0x80) : 0x00));
        h.push_back(static_cast<std::uint8_t>(headerDataLength));
        // The prefix is '0011' for a PTS followed by a DTS, '0010' for a PTS alone and '0001' for
        // the DTS.
        if (pts)
            putTimestamp(h, dts ? 0x3 : 0x2, *pts);
        if (dts)
            putTimestamp(h, 0x1, *dts);
    }
    // Elementary-stream bytes that never form a start code (no zero bytes).
    for (std::size_t i = 0; i < payloadBytes; ++i)
        h.push_back(static_cast<std::uint8_t>(1 + i % 254));
    return h;
}

std::optional<std::uint64_t> packetPcr(const std::uint8_t* packet)
{
    // Only a packet with an adaptation field (0x20 in byte 3) can carry a PCR.
    if ((packet[3] & 0x20) == 0)
        return std::nullopt;
    const int length = packet[4];
    // Length 7 is the minimum for the flags byte plus six PCR bytes; 0x10 is PCR_flag.
    if (length < 7 || length > 183 || (packet[5] & 0x10) == 0)
        return std::nullopt;
    const std::uint8_t* f = packet + 6;
    // Inverse of putPcr; the reserved bits in f[4] are skipped.
    const std::uint64_t base = (std::uint64_t{f[0]} << 25) | (std::uint64_t{f[1]} << 17) |
                               (std::uint64_t{f[2]} << 9) | (std::uint64_t{f[3]} << 1) | (f[4] >> 7);
    const std::uint64_t ext = (std::uint64_t{f[4] & 1u} << 8) | f[5];
    return base * 300 + ext;
}

std::uint64_t readTimestamp(const std::uint8_t* field)
{
    // Inverse of putTimestamp: the prefix and marker bits are dropped and the 33 bits are
    // reassembled.
    return (std::uint64_t{(field[0] >> 1) & 0x07u} << 30) | (std::uint64_t{field[1]} << 22) |
           (static_cast<std::uint64_t>(field[2] >> 1) << 15) | (std::uint64_t{field[3]} << 7) | (field[4] >> 1);
}

Bytes joinPackets(const std::vector<Bytes>& packets, int packetSize)
{
    checkPacketSize(packetSize);
    // Each 188-byte packet gets packetSize - 188 trailer bytes, numbered by its position.
    Bytes out(packets.size() * static_cast<std::size_t>(packetSize));
    std::uint8_t* p = out.data();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].size() != kPacket)
            throw std::invalid_argument("joinPackets takes 188-byte packets");
        std::memcpy(p, packets[i].data(), kPacket);
        writeTrailer(p + kPacket, packetSize, static_cast<std::uint32_t>(i));
        p += packetSize;
    }
    return out;
}

std::int64_t multiplexPacketCount(const MuxSpec& shape)
{
    checkPacketSize(shape.packetSize);
    if (!std::isfinite(shape.bitrate) || shape.bitrate <= 0 || !std::isfinite(shape.seconds) || shape.seconds < 0)
        throw std::invalid_argument("multiplex needs a positive bitrate and a duration");
    // Example: 1,504,000 bit/s for 1 s with 188-byte packets gives 1000 packets; zero seconds
    // gives none.
    return std::llround(shape.bitrate * shape.seconds / (8.0 * shape.packetSize));
}

namespace {

// One elementary stream of the multiplex: a PES per frame at a fixed frame interval, its packets
// spread over the first part of the interval so that the streams interleave as a real mux does.
class EsSource {
public:
    EsSource(int pid, std::uint8_t streamId, bool withDts, int intervalMs, double bitrate)
        : m_pid(pid), m_streamId(streamId), m_withDts(withDts), m_intervalMs(intervalMs)
    {
        // Bytes per frame at this share of the bitrate: 1.8 Mbit/s at 40 ms gives 9000, and never
        // fewer than 16.
        const double frameBytes = bitrate * intervalMs / 1000.0 / 8.0;
        m_payloadBytes = static_cast<std::size_t>(std::max(16.0, frameBytes));
        // PES header size: 6 fixed bytes and 3 flag bytes, then 10 for PTS and DTS or 5 for a PTS
        // alone.
        const std::size_t headerBytes = withDts ? 19 : 14;
        // Packets a frame needs at full room, rounded up: 9019 bytes give 50. This count only
        // paces due(); packets with a PCR carry less payload.
        m_packetsPerFrame = static_cast<int>((m_payloadBytes + headerBytes + kPayloadRoom - 1) / kPayloadRoom);
    }

    bool busy() const { return m_pos < m_pes.size(); }
    double frameTime(std::int64_t frame) const { return static_cast<double>(frame) * m_intervalMs / 1000.0; }
    // When the stream wants its next packet on the wire.
    double due() const
    {
        // When idle, the next frame is due at its own start; m_frame is the index startFrame will
        // use next.
        if (!busy())
            return frameTime(m_frame);
        // A frame's packets are spread over 80% of the interval: 40 ms and 50 packets put packet
        // 10 at 6.4 ms after the frame start.
        const double spread = m_intervalMs / 1000.0 * 0.8 / m_packetsPerFrame;
        return frameTime(m_frame - 1) + spread * m_packetInFrame;
    }

    // Fills in the packet fields and hands out its payload; room is what the packet leaves for it.
    std::pair<const std::uint8_t*, std::size_t> next(PacketSpec& shape, std::size_t room)
    {
        if (!busy())
            startFrame();
        // A room below 184 leaves space for an adaptation field. The last piece of a PES is
        // shorter than room, which triggers stuffing.
        const std::size_t take = std::min(room, m_pes.size() - m_pos);
        shape.pid = m_pid;
        shape.cc = m_cc;
        shape.unitStart = m_pos == 0;
        shape.payload = true;
        shape.stuffToEnd = take < room;  // the PES ends here: stuff in the adaptation field, not the payload
        const std::uint8_t* data = m_pes.data() + m_pos;
        m_pos += take;
        ++m_packetInFrame;
        // m_cc advances only for payload packets. counterWithoutPayload returns m_cc - 1 modulo
        // 16, so a current value of 0 gives 15.
        m_cc = (m_cc + 1) & 0x0F;
        return {data, take};
    }

    int pid() const { return m_pid; }
    // Continuity counter of a packet without payload: the one of the PID's last packet.
    int counterWithoutPayload() const { return (m_cc + 15) & 0x0F; }

private:
    void startFrame()
    {
        // Time stamps run half a second ahead of the PCR (which starts at 0), as a decoder's buffer
        // delay would; video is sent one frame ahead of its presentation (DTS < PTS).
        const std::uint64_t ticks = static_cast<std::uint64_t>(m_frame) * 90 * static_cast<std::uint64_t>(m_intervalMs);
        const std::uint64_t dts = (45'000 + ticks) % kPtsWrap;
        if (m_withDts)
            m_pes = pesHeader(m_streamId, (dts + 90 * static_cast<std::uint64_t>(m_intervalMs)) % kPtsWrap, dts,
                              m_payloadBytes);
        else
            m_pes = pesHeader(m_streamId, dts, std::nullopt, m_payloadBytes);
        // Each new frame restarts the PES read position and the pacing index.
        m_pos = 0;
        m_packetInFrame = 0;
        ++m_frame;
    }

    int m_pid;
    std::uint8_t m_streamId;
    bool m_withDts;
    int m_intervalMs;
    std::size_t m_payloadBytes = 0;
    int m_packetsPerFrame = 1;
    std::int64_t m_frame = 0;
    Bytes m_pes;
    std::size_t m_pos = 0;
    int m_packetInFrame = 0;
    int m_cc = 0;
};

// A repetition at a fixed interval; `due` moves past the current time so that a multiplex too slow
// to keep up skips repetitions instead of queueing them without end.
class Repeat {
public:
    explicit Repeat(double interval) : m_interval(interval) {}
    bool take(double now)
    {
        // m_next starts at 0, so the first call at time 0 fires.
        if (now < m_next)
            return false;
        // Example: interval 0.1 and now 0.25 give count 2 and next 0.3; the 0.1 and 0.2
        // repetitions are never delivered on their own.
        m_count = static_cast<std::int64_t>(std::floor(now / m_interval));
        m_next = static_cast<double>(m_count + 1) * m_interval;
        return true;
    }
    std::int64_t count() const { return m_count; }

private:
    double m_interval;
    double m_next = 0;
    std::int64_t m_count = 0;
};

}  // namespace

Bytes makeMultiplex(const MuxSpec& shape)
{
    const std::int64_t packets = multiplexPacketCount(shape);
    // multiplexPacketCount has already checked the packet size, bitrate and duration.
    if (shape.pcrIntervalMs <= 0)
        throw std::invalid_argument("PCR interval must be positive");
    const int size = shape.packetSize;

    // One program: the PAT points to its PMT, whose PCR PID is the video PID. Its streams have
    // types 2 (video) and 4 (audio, with an "eng" language descriptor).
    const Bytes pat = patSection({{kMuxProgramNumber, kMuxPmtPid}});
    const Bytes pmt = pmtSection(kMuxProgramNumber, kMuxVideoPid,
                                 {{2, kMuxVideoPid, {}}, {4, kMuxAudioPid, languageDescriptor("eng")}});
    const Bytes sdt = sdtSection({{kMuxProgramNumber, shape.provider, shape.serviceName, 1}});

    // Video takes 60% of the bitrate, with 40 ms frames and a DTS. Audio takes 5% capped at 192
    // kbit/s, with 24 ms frames.
    EsSource video(kMuxVideoPid, 0xE0, true, 40, shape.bitrate * 0.6);
    EsSource audio(kMuxAudioPid, 0xC0, false, 24, std::min(192'000.0, shape.bitrate * 0.05));
    Repeat psiRepeat(0.1), sdtRepeat(0.5), timeRepeat(1.0), pcrRepeat(shape.pcrIntervalMs / 1000.0);
    // One counter per table PID; TDT and TOT share PID 20 and so share one counter.
    int patCc = 0, pmtCc = 0, sdtCc = 0, timeCc = 0;
    std::deque<Bytes> tables;
    auto queue = [&tables](std::vector<Bytes> more) {
        for (Bytes& p : more)
            tables.push_back(std::move(p));
    };

    Bytes out(static_cast<std::size_t>(packets) * static_cast<std::size_t>(size));
    // 27 MHz ticks per packet: 188 bytes at 1,504,000 bit/s give 27000. long double keeps the
    // rounding error small when multiplied by a large i.
    const long double ticksPerPacket = static_cast<long double>(size) * 8 * 27'000'000 / shape.bitrate;
    const double secondsPerPacket = size * 8.0 / shape.bitrate;
    PacketSpec ps;
    for (std::int64_t i = 0; i < packets; ++i) {
        std::uint8_t* slot = out.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
        const double now = static_cast<double>(i) * secondsPerPacket;

        // Timers fire in slot time. Their packets wait in the queue and go out one per slot.
        if (psiRepeat.take(now)) {
            queue(packetizeSection(0, pat, patCc));
            queue(packetizeSection(kMuxPmtPid, pmt, pmtCc));
        }
        if (sdtRepeat.take(now))
            queue(packetizeSection(17, sdt, sdtCc));
        if (timeRepeat.take(now)) {
            // Each second's TDT and TOT carry the start time plus the whole seconds elapsed.
            const std::int64_t utc = shape.startUtc + timeRepeat.count();
            queue(packetizeSection(20, tdtSection(utc), timeCc));
            queue(packetizeSection(20, totSection(utc), timeCc));
        }

        // A fresh spec per slot keeps fields of the previous packet out of this one.
        ps = PacketSpec{};
        const std::uint8_t* data = nullptr;
        std::size_t dataLength = 0;
        // A due PCR takes the slot ahead of any table packet and goes out on the video PID.
        if (pcrRepeat.take(now)) {
            ps.pcr = static_cast<std::uint64_t>(std::floor(static_cast<long double>(i) * ticksPerPacket + 0.5L));
            // A video frame in progress is continued even before its next packet is due. Otherwise
            // the PCR goes out in an adaptation-only packet that repeats the video counter.
            if (video.busy() || video.due() <= now) {
                std::tie(data, dataLength) = video.next(ps, kPayloadRoom - 8);  // 8: length, flags, PCR
            } else {
                ps.pid = video.pid();
                ps.payload = false;
                ps.cc = video.counterWithoutPayload();
            }
        } else if (!tables.empty()) {
            // Table packets are already complete 188-byte packets; only the trailer is added.
            std::memcpy(slot, tables.front().data(), kPacket);
            tables.pop_front();
            writeTrailer(slot + kPacket, size, static_cast<std::uint32_t>(i));
            continue;
        } else {
            EsSource* es = nullptr;
            // Among the due streams the earliest wins. On a tie video goes first, because the
            // comparison is strict.
            for (EsSource* candidate : {&video, &audio})
                if (candidate->due() <= now && (!es || candidate->due() < es->due()))
                    es = candidate;
            if (es) {
                std::tie(data, dataLength) = es->next(ps, kPayloadRoom);
            } else {
                // When nothing is due, the slot gets a null packet with zero fill.
                ps.pid = 8191;
                ps.fill = 0x00;
            }
        }
        writePacket(ps, data, dataLength, slot);
        writeTrailer(slot + kPacket, size, static_cast<std::uint32_t>(i));
    }
    return out;
}

}  // namespace streamlens::test
