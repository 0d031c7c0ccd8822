#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <string>

// network_name_descriptor (tag 0x40), ETSI EN 300 468. The name is kept as raw bytes.
class STREAMLENS_API network_name_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x40;
    network_name_descriptor() : Descriptor(kTag) {}

    std::string network_name;
};
