#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API local_time_offset_descriptor_item {
public:
    char country_code[4] = {0, 0, 0, 0};
    std::uint8_t country_region_id = 0;
    std::uint8_t local_time_offset_polarity = 0;  // 1: behind UTC
    std::uint16_t local_time_offset = 0;          // BCD hhmm
    std::uint64_t time_of_change = 0;             // 40 bits: MJD, then BCD hhmmss
    std::uint16_t next_time_offset = 0;           // BCD hhmm
    std::unique_ptr<local_time_offset_descriptor_item> next;
};

// local_time_offset_descriptor (tag 0x58), ETSI EN 300 468.
class STREAMLENS_API local_time_offset_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x58;
    local_time_offset_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<local_time_offset_descriptor_item> items;
};
