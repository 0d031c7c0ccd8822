#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// Tag 0x65 (the scrambling_descriptor of ETSI EN 300 468): its bytes are kept undecoded.
class STREAMLENS_API dummy_data_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x65;
    dummy_data_descriptor() : Descriptor(kTag) {}

    std::vector<std::uint8_t> data_byte;
};
