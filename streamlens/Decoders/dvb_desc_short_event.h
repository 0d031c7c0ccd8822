#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <string>

// short_event_descriptor (tag 0x4D), ETSI EN 300 468. Texts are kept as raw bytes.
class STREAMLENS_API short_event_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x4D;
    short_event_descriptor() : Descriptor(kTag) {}

    char ISO_639_language_code[4] = {0, 0, 0, 0};
    std::uint8_t event_name_length = 0;
    std::string event_name;
    std::uint8_t text_length = 0;
    std::string text;
};
