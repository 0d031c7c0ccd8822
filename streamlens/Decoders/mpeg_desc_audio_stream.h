/*
 * Declares the audio stream descriptor as four small fields, each holding bits unpacked from the
 * single body byte.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// audio_stream_descriptor (tag 0x03), ISO/IEC 13818-1.
class STREAMLENS_API audio_stream_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x03;
    audio_stream_descriptor() : Descriptor(kTag) {}

    std::uint8_t free_format_flag = 0;
    std::uint8_t ID = 0;
    std::uint8_t layer = 0;
    std::uint8_t variable_rate_audio_indicator = 0;
};
