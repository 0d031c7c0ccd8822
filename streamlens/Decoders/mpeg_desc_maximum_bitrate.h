#pragma once

#include "streamlens/Decoders/Descriptor.h"

// maximum_bitrate_descriptor (tag 0x0E), ISO/IEC 13818-1.
class STREAMLENS_API maximum_bitrate_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x0E;
    maximum_bitrate_descriptor() : Descriptor(kTag) {}

    std::uint32_t maximum_bitrate = 0;  // units of 50 bytes/s
};
