/*
 * Declares the multiplex buffer utilisation descriptor: a validity flag and two LTW offset bounds,
 * each limited to 15 bits by the decoder.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// multiplex_buffer_utilization_descriptor (tag 0x0C), ISO/IEC 13818-1.
class STREAMLENS_API multiplex_buffer_utilisation_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x0C;
    multiplex_buffer_utilisation_descriptor() : Descriptor(kTag) {}

    std::uint8_t bound_valid_flag = 0;
    std::uint16_t LTW_offset_lower_bound = 0;
    std::uint16_t LTW_offset_upper_bound = 0;
};
