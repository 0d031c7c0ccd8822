/*
 * Holds the decoded fields of tag 0x0B. The constructor passes kTag to Descriptor, and the fields
 * stay zero until decodeFields fills them.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// system_clock_descriptor (tag 0x0B), ISO/IEC 13818-1.
class STREAMLENS_API system_clock_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x0B;
    system_clock_descriptor() : Descriptor(kTag) {}

    std::uint8_t external_clock_reference_indicator = 0;
    std::uint8_t clock_accuracy_integer = 0;
    std::uint8_t clock_accuracy_exponent = 0;
};
