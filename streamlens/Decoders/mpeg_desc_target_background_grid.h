/*
 * Holds the tag 0x07 grid fields, which are 14, 14 and 4 bits wide. The constructor registers kTag
 * with Descriptor, and decodeFields fills the fields.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// target_background_grid_descriptor (tag 0x07), ISO/IEC 13818-1.
class STREAMLENS_API target_background_grid_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x07;
    target_background_grid_descriptor() : Descriptor(kTag) {}

    std::uint16_t horizontal_size = 0;
    std::uint16_t vertical_size = 0;
    std::uint8_t aspect_ratio_information = 0;
};
