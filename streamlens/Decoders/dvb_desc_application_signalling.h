/*
 * Holds the application signalling entries as a singly linked list in body order, each owning the
 * next through unique_ptr; items stays null for a body shorter than three bytes.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <memory>

class STREAMLENS_API application_signalling_descriptor_item {
public:
    std::uint16_t application_type = 0;
    std::uint8_t AIT_version_number = 0;
    std::unique_ptr<application_signalling_descriptor_item> next;
};

// application_signalling_descriptor (tag 0x6F), ETSI TS 102 809.
class STREAMLENS_API application_signalling_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x6F;
    application_signalling_descriptor() : Descriptor(kTag) {}

    std::unique_ptr<application_signalling_descriptor_item> items;
};
