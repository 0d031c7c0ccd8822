/*
 * Declares the service list descriptor, whose service_id and service_type pairs are kept in a
 * singly linked chain owned through items and next.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API service_list_descriptor_item {
public:
    std::uint16_t service_id = 0;
    std::uint8_t service_type = 0;
    std::unique_ptr<service_list_descriptor_item> next;
};

// service_list_descriptor (tag 0x41), ETSI EN 300 468.
class STREAMLENS_API service_list_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x41;
    service_list_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<service_list_descriptor_item> items;
};
