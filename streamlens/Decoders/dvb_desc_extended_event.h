/*
 * Holds a decoded extended event descriptor: header fields, an owned singly linked chain of
 * extended_event_item entries, and the trailing text. The decoder sets each length member to the
 * size of the text it actually read.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>
#include <string>

class STREAMLENS_API extended_event_item {
public:
    std::uint8_t item_description_length = 0;
    std::string item_description;
    std::uint8_t item_length = 0;
    std::string item;
    // Owns the following item; a null pointer ends the chain.
    std::unique_ptr<extended_event_item> next;
};

// extended_event_descriptor (tag 0x4E), ETSI EN 300 468. Texts are kept as raw bytes.
class STREAMLENS_API extended_event_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x4E;
    extended_event_descriptor() : Descriptor(kTag) {}

    std::uint8_t descriptor_number = 0;
    std::uint8_t last_descriptor_number = 0;
    char ISO_639_language_code[4] = {0, 0, 0, 0};
    std::uint8_t length_of_items = 0;
    std::unique_ptr<extended_event_item> items;
    std::uint8_t text_length = 0;
    std::string text;
};
