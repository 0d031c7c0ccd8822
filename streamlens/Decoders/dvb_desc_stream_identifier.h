/*
 * Declares the descriptor carrying one component_tag byte, which its decoder reads as the first
 * body byte.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// stream_identifier_descriptor (tag 0x52), ETSI EN 300 468.
class STREAMLENS_API stream_identifier_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x52;
    stream_identifier_descriptor() : Descriptor(kTag) {}

    std::uint8_t component_tag = 0;
};
