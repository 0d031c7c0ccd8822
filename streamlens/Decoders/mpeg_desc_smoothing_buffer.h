#pragma once

#include "streamlens/Decoders/Descriptor.h"

// smoothing_buffer_descriptor (tag 0x10), ISO/IEC 13818-1.
class STREAMLENS_API smoothing_buffer_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x10;
    smoothing_buffer_descriptor() : Descriptor(kTag) {}

    std::uint32_t sb_leak_rate = 0;  // units of 400 bit/s
    std::uint32_t sb_size = 0;       // bytes
};
