#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <string>
#include <vector>

// data_broadcast_descriptor (tag 0x64), ETSI EN 300 468. The text is kept as raw bytes.
class STREAMLENS_API data_broadcast_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x64;
    data_broadcast_descriptor() : Descriptor(kTag) {}

    std::uint16_t data_broadcast_id = 0;
    std::uint8_t component_tag = 0;
    std::uint8_t selector_length = 0;
    std::vector<std::uint8_t> selector_byte;
    char ISO_639_language_code[4] = {0, 0, 0, 0};
    std::uint8_t text_length = 0;
    std::string text;
};
