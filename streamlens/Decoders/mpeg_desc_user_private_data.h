#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// Any tag without a decoder of its own: the tag, the length and the descriptor's bytes.
class STREAMLENS_API user_private_data_descriptor : public Descriptor {
public:
    explicit user_private_data_descriptor(std::uint8_t tag) : Descriptor(tag) {}

    std::vector<std::uint8_t> private_data_byte;  // the descriptor_length bytes after tag and length
};
