/*
 * Declares the frequency list descriptor, whose centre frequencies are kept in a singly linked
 * chain owned from items through each next pointer.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API frequency_list_descriptor_item {
public:
    std::uint32_t centre_frequency = 0;  // unit given by coding_type
    std::unique_ptr<frequency_list_descriptor_item> next;
};

// frequency_list_descriptor (tag 0x62), ETSI EN 300 468.
class STREAMLENS_API frequency_list_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x62;
    frequency_list_descriptor() : Descriptor(kTag) {}

    // Only the low two bits are kept, as masked by the decoder.
    std::uint8_t coding_type = 0;
    std::unique_ptr<frequency_list_descriptor_item> items;
};
