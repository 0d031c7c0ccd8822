/*
 * Declares the ISO 639 language descriptor, whose language and audio type entries are kept as an
 * owned singly linked chain from items through next.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API ISO_639_language_descriptor_item {
public:
    char ISO_639_language_code[4] = {0, 0, 0, 0};  // three bytes and a terminating zero
    // One raw byte, stored unmasked.
    std::uint8_t audio_type = 0;
    std::unique_ptr<ISO_639_language_descriptor_item> next;
};

// ISO_639_language_descriptor (tag 0x0A), ISO/IEC 13818-1.
class STREAMLENS_API ISO_639_language_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x0A;
    ISO_639_language_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<ISO_639_language_descriptor_item> items;
};
