#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// carousel_identifier_descriptor (tag 0x13), ISO/IEC 13818-6.
class STREAMLENS_API carousel_identifier_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x13;
    carousel_identifier_descriptor() : Descriptor(kTag) {}

    std::uint32_t carousel_id = 0;
    std::uint8_t FormatID = 0;
    std::vector<std::uint8_t> private_data_byte;  // FormatSpecifier and private bytes, undecoded
};
