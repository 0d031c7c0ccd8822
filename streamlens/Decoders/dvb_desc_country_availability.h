/*
 * Holds the availability flag, 0 or 1, and the listed country codes as a singly linked list in
 * body order, each item owning the next through unique_ptr; items stays null when no full code
 * follows.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API country_availability_descriptor_item {
public:
    char country_code[4] = {0, 0, 0, 0};  // three bytes and a terminating zero
    std::unique_ptr<country_availability_descriptor_item> next;
};

// country_availability_descriptor (tag 0x49), ETSI EN 300 468.
class STREAMLENS_API country_availability_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x49;
    country_availability_descriptor() : Descriptor(kTag) {}

    std::uint8_t country_availability_flag = 0;
    std::unique_ptr<country_availability_descriptor_item> items;
};
