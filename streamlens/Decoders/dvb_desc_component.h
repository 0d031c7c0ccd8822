#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <string>

// component_descriptor (tag 0x50), ETSI EN 300 468. The text is kept as raw bytes.
class STREAMLENS_API component_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x50;
    component_descriptor() : Descriptor(kTag) {}

    std::uint8_t stream_content_ext = 0;
    std::uint8_t stream_content = 0;
    std::uint8_t component_type = 0;
    std::uint8_t component_tag = 0;
    char ISO_639_language_code[4] = {0, 0, 0, 0};
    std::string text;
};
