/*
 * Declares the data stream alignment descriptor, which carries only the alignment_type byte read
 * from the body.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// data_stream_alignment_descriptor (tag 0x06), ISO/IEC 13818-1.
class STREAMLENS_API data_stream_alignment_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x06;
    data_stream_alignment_descriptor() : Descriptor(kTag) {}

    std::uint8_t alignment_type = 0;
};
