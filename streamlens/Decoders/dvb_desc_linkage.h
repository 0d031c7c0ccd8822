#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// linkage_descriptor (tag 0x4A), ETSI EN 300 468. The mobile hand-over (0x08) and event (0x0D)
// linkages are decoded; the bytes of other linkage types stay in private_data_byte.
class STREAMLENS_API linkage_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x4A;
    static constexpr std::uint8_t kMobileHandOver = 0x08;
    static constexpr std::uint8_t kEventLinkage = 0x0D;
    linkage_descriptor() : Descriptor(kTag) {}

    std::uint16_t transport_stream_id = 0;
    std::uint16_t original_network_id = 0;
    std::uint16_t service_id = 0;
    std::uint8_t linkage_type = 0;

    // linkage_type 0x08
    std::uint8_t hand_over_type = 0;
    std::uint8_t origin_type = 0;
    std::uint16_t network_id = 0;          // hand_over_type 1, 2 or 3
    std::uint16_t initial_service_id = 0;  // origin_type 0

    // linkage_type 0x0D
    std::uint16_t target_event_id = 0;
    std::uint8_t target_listed = 0;
    std::uint8_t event_simulcast = 0;

    std::vector<std::uint8_t> private_data_byte;
};
