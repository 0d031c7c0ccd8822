/*
 * Holds the broadcast id and its selector bytes; the selector is empty when the body holds nothing
 * past the two-byte id.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// data_broadcast_id_descriptor (tag 0x66), ETSI EN 300 468.
class STREAMLENS_API data_broadcast_id_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x66;
    data_broadcast_id_descriptor() : Descriptor(kTag) {}

    std::uint16_t data_broadcast_id = 0;
    std::vector<std::uint8_t> id_selector_byte;
};
