/*
 * Declares the multilingual service name descriptor, whose entries form a singly linked chain
 * owned from items through each next pointer.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>
#include <string>

class STREAMLENS_API multilingual_service_name_item {
public:
    // Zero-initialised, with the first three chars filled by readCode3.
    char ISO_639_language_code[4] = {0, 0, 0, 0};
    // The decoder sets this to service_provider_name.size(), not to the byte sent.
    std::uint8_t service_provider_name_length = 0;
    std::string service_provider_name;
    std::uint8_t service_name_length = 0;
    std::string service_name;
    std::unique_ptr<multilingual_service_name_item> next;
};

// multilingual_service_name_descriptor (tag 0x5D), ETSI EN 300 468. Names are kept as raw bytes.
class STREAMLENS_API multilingual_service_name_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x5D;
    multilingual_service_name_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<multilingual_service_name_item> items;
};
