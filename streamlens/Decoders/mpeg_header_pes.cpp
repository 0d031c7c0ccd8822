#include "streamlens/Decoders/mpeg_header_pes.h"

#include "streamlens/Base/Trace.h"

#include <algorithm>
#include <new>
#include <utility>

using streamlens::ByteReader;

MPEG_Header::~MPEG_Header() = default;

namespace {

constexpr std::size_t kStartCodeBytes = 4;     // 00 00 01 and the code byte
constexpr std::size_t kOptionalHeaderBytes = 3;  // two flag bytes and PES_header_data_length
constexpr std::size_t kTimestampBytes = 5;
constexpr std::uint64_t kTimestampMask = (std::uint64_t{1} << 33) - 1;

constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr std::uint8_t kPaddingStream = 0xBE;
constexpr std::uint8_t kPrivateStream2 = 0xBF;
constexpr std::uint8_t kLastPesStreamId = 0xEF;

enum class CodeByte { Stop, Skip, Pes };

// What a start code with this code byte means for the search.
CodeByte classify(std::uint8_t v)
{
    // Video start codes (picture, slice, user data, sequence header, extension, group): the
    // payload is elementary video, not PES.
    if (v <= 0xAF || v == 0xB2 || v == 0xB3 || v == 0xB5 || v == 0xB8)
        return CodeByte::Stop;
    if (v >= kPrivateStream1 && v <= kLastPesStreamId)
        return CodeByte::Pes;
    // Pack and system headers, program stream map, reserved codes and the 0xF0.. streams.
    return CodeByte::Skip;
}

bool hasOptionalHeader(std::uint8_t streamId)
{
    return streamId != kPaddingStream && streamId != kPrivateStream2;
}

bool atStartCodePrefix(const ByteReader& r)
{
    const std::uint8_t* p = r.cursor();
    return r.has(3) && p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01;
}

// Five bytes: prefix(4) bits 32..30(3) marker, bits 29..15(15) marker, bits 14..0(15) marker.
// Only decoded when all five bytes are there, so a restamp through `field` stays inside.
template <typename Timestamp>
std::optional<Timestamp> readTimestamp(ByteReader& r)
{
    std::uint8_t* p = r.take(kTimestampBytes);
    if (!p)
        return std::nullopt;
    Timestamp t;
    t.field = p;
    t.prefix = p[0] >> 4;
    t.bits32_30 = (p[0] >> 1) & 0x07;
    t.bits29_15 = static_cast<std::uint16_t>((p[1] << 7) | (p[2] >> 1));
    t.bits14_0 = static_cast<std::uint16_t>((p[3] << 7) | (p[4] >> 1));
    t.marker_bits = static_cast<std::uint8_t>(((p[0] & 0x01) << 2) | ((p[2] & 0x01) << 1) | (p[4] & 0x01));
    t.value = (std::uint64_t{t.bits32_30} << 30) | (std::uint64_t{t.bits29_15} << 15) | t.bits14_0;
    return t;
}

std::optional<mpeg_pes_header_escr> readEscr(ByteReader& r)
{
    const std::uint8_t* p = r.take(6);
    if (!p)
        return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 6; ++i)
        v = (v << 8) | p[i];
    // reserved(2) base 32..30(3) marker base 29..15(15) marker base 14..0(15) marker ext(9) marker
    mpeg_pes_header_escr escr;
    escr.ESCR_base = (((v >> 43) & 0x07) << 30) | (((v >> 27) & 0x7FFF) << 15) | ((v >> 11) & 0x7FFF);
    escr.ESCR_extension = static_cast<std::uint16_t>((v >> 1) & 0x1FF);
    return escr;
}

std::optional<mpeg_pes_header_es_rate> readEsRate(ByteReader& r)
{
    const std::uint8_t* p = r.take(3);
    if (!p)
        return std::nullopt;
    // marker, 22 bits of rate in units of 50 bytes/s, marker
    mpeg_pes_header_es_rate rate;
    rate.ES_rate = (((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]) >> 1) & 0x3FFFFF;
    return rate;
}

std::optional<mpeg_pes_header_dsm_trick_mode> readTrickMode(ByteReader& r)
{
    const std::uint8_t* p = r.take(1);
    if (!p)
        return std::nullopt;
    const std::uint8_t b = *p;
    mpeg_pes_header_dsm_trick_mode mode;
    mode.trick_mode_control = b >> 5;
    mode.trick_mode_data = b & 0x1F;
    return mode;
}

std::optional<mpeg_pes_header_additional_copy_info> readCopyInfo(ByteReader& r)
{
    const std::uint8_t* p = r.take(1);
    if (!p)
        return std::nullopt;
    mpeg_pes_header_additional_copy_info info;
    info.additional_copy_info = *p & 0x7F;
    return info;
}

std::optional<mpeg_pes_header_pes_crc> readPesCrc(ByteReader& r)
{
    const std::uint8_t* p = r.take(2);
    if (!p)
        return std::nullopt;
    mpeg_pes_header_pes_crc crc;
    crc.previous_PES_packet_CRC = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    return crc;
}

std::optional<mpeg_pes_header_pes_extension> readPesExtension(ByteReader& r)
{
    const std::uint8_t* flagsByte = r.take(1);
    if (!flagsByte)
        return std::nullopt;
    mpeg_pes_header_pes_extension ext;
    const std::uint8_t flags = *flagsByte;
    ext.PES_private_data_flag = flags >> 7;
    ext.pack_header_field_flag = (flags >> 6) & 0x01;
    ext.program_packet_sequence_counter_flag = (flags >> 5) & 0x01;
    ext.P_STD_buffer_flag = (flags >> 4) & 0x01;
    ext.PES_extension_flag_2 = flags & 0x01;

    // Each part is taken only when all of it is there. A part that is cut short leaves the reader
    // at its end with the error set, so nothing after it is decoded either.
    if (ext.PES_private_data_flag) {
        if (const std::uint8_t* p = r.take(16)) {
            ext.PES_private_data.emplace();
            std::copy(p, p + 16, ext.PES_private_data->begin());
        }
    }
    if (ext.pack_header_field_flag) {
        // The pack header of a program stream is of no use here.
        ext.pack_field_length = r.u8();
        r.skip(ext.pack_field_length);
    }
    if (ext.program_packet_sequence_counter_flag) {
        if (r.has(2)) {
            const std::uint8_t a = r.u8();
            const std::uint8_t b = r.u8();
            auto& counter = ext.program_packet_sequence_counter.emplace();
            counter.program_packet_sequence_counter = a & 0x7F;
            counter.MPEG1_MPEG2_identifier = (b >> 6) & 0x01;
            counter.original_stuff_length = b & 0x3F;
        } else {
            r.skip(2);
        }
    }
    if (ext.P_STD_buffer_flag) {
        if (r.has(2)) {
            const std::uint16_t v = r.u16();
            auto& buffer = ext.p_std_buffer.emplace();
            buffer.P_STD_buffer_scale = (v >> 13) & 0x01;
            buffer.P_STD_buffer_size = v & 0x1FFF;
        } else {
            r.skip(2);
        }
    }
    if (ext.PES_extension_flag_2) {
        const std::uint8_t* p = r.take(2);
        if (!p)
            return ext;
        auto& ext2 = ext.pes_extension_2.emplace();
        ext2.PES_extension_field_length = p[0] & 0x7F;
        const std::uint8_t b = p[1];
        ext2.stream_id_extension_flag = b >> 7;
        if (ext2.stream_id_extension_flag == 0)
            ext2.stream_id_extension = b & 0x7F;
    }
    return ext;
}

// The optional PES header. Its fields are read in flag order from the PES_header_data_length
// bytes that follow it, cut to the payload: a field that does not lie wholly inside both is left
// out, and so is everything after it.
std::optional<mpeg_pes_header_extension> readOptionalHeader(ByteReader& r)
{
    if (!r.has(kOptionalHeaderBytes)) {
        r.skip(r.remaining());
        return std::nullopt;
    }
    mpeg_pes_header_extension h;
    const std::uint8_t a = r.u8();
    h.marker_bits = a >> 6;
    h.PES_scrambling_control = (a >> 4) & 0x03;
    h.PES_priority = (a >> 3) & 0x01;
    h.data_alignment_indicator = (a >> 2) & 0x01;
    h.copyright = (a >> 1) & 0x01;
    h.original_or_copy = a & 0x01;
    const std::uint8_t b = r.u8();
    h.PTS_DTS_flags = b >> 6;
    h.ESCR_flag = (b >> 5) & 0x01;
    h.ES_rate_flag = (b >> 4) & 0x01;
    h.DSM_trick_mode_flag = (b >> 3) & 0x01;
    h.additional_copy_info_flag = (b >> 2) & 0x01;
    h.PES_CRC_flag = (b >> 1) & 0x01;
    h.PES_extension_flag = b & 0x01;
    h.PES_header_data_length = r.u8();

    ByteReader fields = r.sub(std::min<std::size_t>(h.PES_header_data_length, r.remaining()));
    if (h.PTS_DTS_flags & 0x02)
        h.pts = readTimestamp<mpeg_pes_header_pts>(fields);
    if (h.PTS_DTS_flags == 0x03)
        h.dts = readTimestamp<mpeg_pes_header_dts>(fields);
    if (h.ESCR_flag)
        h.escr = readEscr(fields);
    if (h.ES_rate_flag)
        h.es_rate = readEsRate(fields);
    if (h.DSM_trick_mode_flag)
        h.dsm_trick_mode = readTrickMode(fields);
    if (h.additional_copy_info_flag)
        h.additional_copy_info = readCopyInfo(fields);
    if (h.PES_CRC_flag)
        h.pes_crc = readPesCrc(fields);
    if (h.PES_extension_flag)
        h.pes_extension = readPesExtension(fields);
    return h;
}

// The reader stands at a start code with a PES stream_id; at least the four start code bytes
// are there, everything else is read only as far as the payload goes.
void decodePesHeader(ByteReader& r, mpeg_pes_header& header)
{
    header.start_code = r.u32();
    header.stream_id = static_cast<std::uint8_t>(header.start_code & 0xFF);
    if (!r.has(2)) {
        r.skip(r.remaining());
        return;
    }
    header.PES_packet_length = r.u16();
    if (hasOptionalHeader(header.stream_id))
        header.extension = readOptionalHeader(r);
}

// One search: finds the next PES start code and decodes that header alone.
bool searchOne(ByteReader& r, mpeg_pes_header& header)
{
    while (r.has(kStartCodeBytes)) {
        if (atStartCodePrefix(r)) {
            switch (classify(r.cursor()[3])) {
            case CodeByte::Stop:
                return false;
            case CodeByte::Pes:
                decodePesHeader(r, header);
                return true;
            case CodeByte::Skip:
                break;
            }
        }
        r.skip(1);
    }
    return false;
}

}  // namespace

bool searchMpegHeader(ByteReader& payload, mpeg_pes_header& header)
{
    if (!searchOne(payload, header))
        return false;

    // Further headers in the rest of the payload are chained without recursion. The reader only
    // moves on when one is found, so it ends past the last decoded header.
    std::unique_ptr<mpeg_pes_header>* tail = &header.following;
    while (payload.has(kStartCodeBytes)) {
        ByteReader rest = payload;
        mpeg_pes_header next;
        if (!searchOne(rest, next))
            break;
        try {
            *tail = std::make_unique<mpeg_pes_header>(std::move(next));
        } catch (const std::bad_alloc&) {
            streamlens::traceAllocationFailure(__FILE__, __LINE__, "PES header allocation refused");
            break;
        }
        payload = rest;
        tail = &(*tail)->following;
    }
    return true;
}

void writePesTimestamp(std::uint8_t* field, std::uint64_t value)
{
    if (!field)
        return;
    const std::uint64_t v = value & kTimestampMask;
    // The prefix (high nibble of byte 0) and the marker bits (bit 0 of bytes 0, 2 and 4) stay.
    field[0] = static_cast<std::uint8_t>((field[0] & 0xF1) | (((v >> 30) & 0x07) << 1));
    field[1] = static_cast<std::uint8_t>(v >> 22);
    field[2] = static_cast<std::uint8_t>((field[2] & 0x01) | (((v >> 15) & 0x7F) << 1));
    field[3] = static_cast<std::uint8_t>(v >> 7);
    field[4] = static_cast<std::uint8_t>((field[4] & 0x01) | ((v & 0x7F) << 1));
}
