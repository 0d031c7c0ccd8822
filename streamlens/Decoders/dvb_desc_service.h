#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <string>

// service_descriptor (tag 0x48), ETSI EN 300 468. The names are the descriptor's raw bytes: no
// character table is applied.
class STREAMLENS_API service_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x48;
    service_descriptor() : Descriptor(kTag) {}

    std::uint8_t service_type = 0;
    std::uint8_t service_provider_name_length = 0;
    std::string service_provider_name;
    std::uint8_t service_name_length = 0;
    std::string service_name;
};
