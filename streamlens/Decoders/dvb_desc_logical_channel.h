/*
 * Declares the logical channel descriptor and its entries, which are linked through owned next
 * pointers with the head in items.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API logical_channel_descriptor_item {
public:
    std::uint16_t service_id = 0;
    std::uint8_t visible_service_flag = 0;
    // Holds at most ten bits, 0 to 1023, after the decoder's mask.
    std::uint16_t logical_channel_number = 0;
    std::unique_ptr<logical_channel_descriptor_item> next;
};

// logical_channel_descriptor (tag 0x83, private to EACEM/NorDig networks).
class STREAMLENS_API logical_channel_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x83;
    logical_channel_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<logical_channel_descriptor_item> items;
};
