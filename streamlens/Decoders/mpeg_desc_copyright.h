#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// copyright_descriptor (tag 0x0D), ISO/IEC 13818-1.
class STREAMLENS_API copyright_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x0D;
    copyright_descriptor() : Descriptor(kTag) {}

    std::uint32_t copyright_identifier = 0;
    std::vector<std::uint8_t> additional_copyright_info;
};
