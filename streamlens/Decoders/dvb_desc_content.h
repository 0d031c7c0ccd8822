/*
 * Holds the content entries as a linked list in body order, each owning the next through
 * unique_ptr; both nibble fields hold values from 0 to 15.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API content_item {
public:
    std::uint8_t content_nibble_level_1 = 0;
    std::uint8_t content_nibble_level_2 = 0;
    std::uint8_t user_byte = 0;
    std::unique_ptr<content_item> next;
};

// content_descriptor (tag 0x54), ETSI EN 300 468.
class STREAMLENS_API content_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x54;
    content_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<content_item> items;
};
