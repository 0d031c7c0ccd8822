/*
 * Declares the association tag descriptor: two 16-bit fields, a selector whose length member is
 * set from its byte count, and trailing private bytes.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// association_tag_descriptor (tag 0x14), ISO/IEC 13818-6.
class STREAMLENS_API association_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x14;
    association_descriptor() : Descriptor(kTag) {}

    std::uint16_t association_tag = 0;
    std::uint16_t use = 0;
    std::uint8_t selector_length = 0;
    std::vector<std::uint8_t> selector_byte;
    std::vector<std::uint8_t> private_data_byte;
};
