/*
 * Holds a decoded AC-3 descriptor: four flags, each 0 or 1, four byte fields that stay zero while
 * their flag is clear, and trailing bytes.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// AC-3_descriptor (tag 0x6A), ETSI EN 300 468 annex D.
class STREAMLENS_API ac3_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x6A;
    ac3_descriptor() : Descriptor(kTag) {}

    std::uint8_t component_type_flag = 0;
    std::uint8_t bsid_flag = 0;
    std::uint8_t mainid_flag = 0;
    std::uint8_t asvc_flag = 0;
    std::uint8_t component_type = 0;
    std::uint8_t bsid = 0;
    std::uint8_t mainid = 0;
    std::uint8_t asvc = 0;
    std::vector<std::uint8_t> additional_info_byte;
};
