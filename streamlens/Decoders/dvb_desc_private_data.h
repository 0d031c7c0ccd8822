/*
 * Declares the descriptor that holds one 32-bit private data specifier, read from the first four
 * body bytes.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// private_data_specifier_descriptor (tag 0x5F), ETSI EN 300 468.
class STREAMLENS_API private_data_specifier_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x5F;
    private_data_specifier_descriptor() : Descriptor(kTag) {}

    std::uint32_t private_data_specifier = 0;
};
