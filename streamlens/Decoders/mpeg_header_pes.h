#pragma once

#include "streamlens/Base/ByteReader.h"
#include "streamlens/Base/Export.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// PES header decoding (ISO/IEC 13818-1). The decoded parts are held by value so that the common
// case, one header at the start of a packet, allocates nothing; only a further header found in the
// rest of the payload is allocated.

class STREAMLENS_API MPEG_Header {
public:
    virtual ~MPEG_Header();
};

// A PTS or DTS field: 4-bit prefix, three parts with marker bits, the assembled 33-bit value and
// where the five bytes lie in the packet, so the restamp can rewrite them in place.
class STREAMLENS_API mpeg_pes_header_timestamp : public MPEG_Header {
public:
    std::uint8_t prefix = 0;
    std::uint8_t bits32_30 = 0;
    std::uint16_t bits29_15 = 0;
    std::uint16_t bits14_0 = 0;
    std::uint8_t marker_bits = 0;  // the three marker bits, first in bit 2
    std::uint64_t value = 0;
    std::uint8_t* field = nullptr;
};

class STREAMLENS_API mpeg_pes_header_pts : public mpeg_pes_header_timestamp {};
class STREAMLENS_API mpeg_pes_header_dts : public mpeg_pes_header_timestamp {};

class STREAMLENS_API mpeg_pes_header_escr : public MPEG_Header {
public:
    std::uint64_t ESCR_base = 0;
    std::uint16_t ESCR_extension = 0;
};

class STREAMLENS_API mpeg_pes_header_es_rate : public MPEG_Header {
public:
    std::uint32_t ES_rate = 0;
};

class STREAMLENS_API mpeg_pes_header_dsm_trick_mode : public MPEG_Header {
public:
    std::uint8_t trick_mode_control = 0;
    std::uint8_t trick_mode_data = 0;  // the five bits after the control field
};

class STREAMLENS_API mpeg_pes_header_additional_copy_info : public MPEG_Header {
public:
    std::uint8_t additional_copy_info = 0;
};

class STREAMLENS_API mpeg_pes_header_pes_crc : public MPEG_Header {
public:
    std::uint16_t previous_PES_packet_CRC = 0;
};

class STREAMLENS_API mpeg_pes_header_program_packet_sequence_counter : public MPEG_Header {
public:
    std::uint8_t program_packet_sequence_counter = 0;
    std::uint8_t MPEG1_MPEG2_identifier = 0;
    std::uint8_t original_stuff_length = 0;
};

class STREAMLENS_API mpeg_pes_header_p_std_buffer : public MPEG_Header {
public:
    std::uint8_t P_STD_buffer_scale = 0;
    std::uint16_t P_STD_buffer_size = 0;
};

class STREAMLENS_API mpeg_pes_header_pes_extension_2 : public MPEG_Header {
public:
    std::uint8_t PES_extension_field_length = 0;
    std::uint8_t stream_id_extension_flag = 0;
    std::uint8_t stream_id_extension = 0;
};

class STREAMLENS_API mpeg_pes_header_pes_extension : public MPEG_Header {
public:
    std::uint8_t PES_private_data_flag = 0;
    std::uint8_t pack_header_field_flag = 0;
    std::uint8_t program_packet_sequence_counter_flag = 0;
    std::uint8_t P_STD_buffer_flag = 0;
    std::uint8_t PES_extension_flag_2 = 0;
    std::optional<std::array<std::uint8_t, 16>> PES_private_data;
    std::uint8_t pack_field_length = 0;
    std::optional<mpeg_pes_header_program_packet_sequence_counter> program_packet_sequence_counter;
    std::optional<mpeg_pes_header_p_std_buffer> p_std_buffer;
    std::optional<mpeg_pes_header_pes_extension_2> pes_extension_2;
};

// The optional PES header.
class STREAMLENS_API mpeg_pes_header_extension : public MPEG_Header {
public:
    std::uint8_t marker_bits = 0;  // '10'
    std::uint8_t PES_scrambling_control = 0;
    std::uint8_t PES_priority = 0;
    std::uint8_t data_alignment_indicator = 0;
    std::uint8_t copyright = 0;
    std::uint8_t original_or_copy = 0;
    std::uint8_t PTS_DTS_flags = 0;
    std::uint8_t ESCR_flag = 0;
    std::uint8_t ES_rate_flag = 0;
    std::uint8_t DSM_trick_mode_flag = 0;
    std::uint8_t additional_copy_info_flag = 0;
    std::uint8_t PES_CRC_flag = 0;
    std::uint8_t PES_extension_flag = 0;
    std::uint8_t PES_header_data_length = 0;

    // Present only when flagged and when all their bytes lie inside the payload.
    std::optional<mpeg_pes_header_pts> pts;
    std::optional<mpeg_pes_header_dts> dts;
    std::optional<mpeg_pes_header_escr> escr;
    std::optional<mpeg_pes_header_es_rate> es_rate;
    std::optional<mpeg_pes_header_dsm_trick_mode> dsm_trick_mode;
    std::optional<mpeg_pes_header_additional_copy_info> additional_copy_info;
    std::optional<mpeg_pes_header_pes_crc> pes_crc;
    std::optional<mpeg_pes_header_pes_extension> pes_extension;
};

class STREAMLENS_API mpeg_pes_header : public MPEG_Header {
public:
    std::uint32_t start_code = 0;  // 00 00 01 and stream_id
    std::uint16_t PES_packet_length = 0;
    std::uint8_t stream_id = 0;
    std::optional<mpeg_pes_header_extension> extension;
    std::unique_ptr<mpeg_pes_header> following;  // a further header found in the rest of the payload
};

// Searches the payload at the reader's position for a start code and decodes a PES header
// (stream_id 0xBD..0xEF) into header. Returns false when the search yields nothing (a video
// start code, or no start code in the bytes left). The reader moves past what was decoded.
// Nothing is read outside the reader's bytes.
STREAMLENS_API bool searchMpegHeader(streamlens::ByteReader& payload, mpeg_pes_header& header);

// Rewrites a PTS or DTS field in place with the low 33 bits of value, keeping the prefix and
// the marker bits.
STREAMLENS_API void writePesTimestamp(std::uint8_t* field, std::uint64_t value);
