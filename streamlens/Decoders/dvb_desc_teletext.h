/*
 * Declares the teletext descriptor and its entries, chained through owned next pointers from
 * items.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API teletext_descriptor_item {
public:
    char ISO_639_language_code[4] = {0, 0, 0, 0};
    // Five bits, 0 to 31, taken from the top of the shared byte.
    std::uint8_t teletext_type = 0;
    // Three bits, 0 to 7.
    std::uint8_t teletext_magazine_number = 0;
    std::uint8_t teletext_page_number = 0;
    std::unique_ptr<teletext_descriptor_item> next;
};

// teletext_descriptor (tag 0x56), ETSI EN 300 468.
class STREAMLENS_API teletext_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x56;
    teletext_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<teletext_descriptor_item> items;
};
