/*
 * Declares the registration descriptor: a 32-bit format_identifier and the undecoded bytes that
 * follow it in the body.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// registration_descriptor (tag 0x05), ISO/IEC 13818-1.
class STREAMLENS_API registration_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x05;
    registration_descriptor() : Descriptor(kTag) {}

    std::uint32_t format_identifier = 0;
    std::vector<std::uint8_t> additional_identification_info;
};
