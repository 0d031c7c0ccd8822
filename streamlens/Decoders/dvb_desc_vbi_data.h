#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>
#include <vector>

// One line of a VBI data service.
class STREAMLENS_API vbi_data_service_item {
public:
    std::uint8_t field_parity = 0;
    std::uint8_t line_offset = 0;
    std::unique_ptr<vbi_data_service_item> next;
};

class STREAMLENS_API vbi_data_service {
public:
    std::uint8_t data_service_id = 0;
    std::uint8_t data_service_descriptor_length = 0;
    std::unique_ptr<vbi_data_service_item> items;  // for the services that list their lines
    std::vector<std::uint8_t> reserved_byte;       // for the others
    std::unique_ptr<vbi_data_service> next;
};

// VBI_data_descriptor (tag 0x45), ETSI EN 300 468.
class STREAMLENS_API vbi_data_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x45;
    vbi_data_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<vbi_data_service> services;
};
