/*
 * Declares the parental rating descriptor, whose country and rating entries are held as an owned
 * singly linked chain starting at items.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API parental_rating_item {
public:
    char country_code[4] = {0, 0, 0, 0};
    // e.g. 0x09 means age 12.
    std::uint8_t rating = 0;  // minimum age - 3, for 0x01..0x0F
    std::unique_ptr<parental_rating_item> next;
};

// parental_rating_descriptor (tag 0x55), ETSI EN 300 468.
class STREAMLENS_API parental_rating_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x55;
    parental_rating_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<parental_rating_item> items;
};
