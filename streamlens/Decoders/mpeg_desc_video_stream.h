/*
 * Holds the tag 0x02 fields, all zero until decodeFields fills them. The last three stay zero when
 * the body stops after its first byte.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// video_stream_descriptor (tag 0x02), ISO/IEC 13818-1.
class STREAMLENS_API video_stream_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x02;
    video_stream_descriptor() : Descriptor(kTag) {}

    std::uint8_t multiple_frame_rate_flag = 0;
    std::uint8_t frame_rate_code = 0;
    std::uint8_t MPEG_1_only_flag = 0;
    std::uint8_t constrained_parameter_flag = 0;
    std::uint8_t still_picture_flag = 0;
    // Only when MPEG_1_only_flag is 0.
    std::uint8_t profile_and_level_indication = 0;
    std::uint8_t chroma_format = 0;
    std::uint8_t frame_rate_extension_flag = 0;
};
