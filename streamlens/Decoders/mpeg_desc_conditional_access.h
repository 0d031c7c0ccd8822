/*
 * Declares the CA descriptor: a system id, a 13-bit PID after masking, and trailing private bytes.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

#include <vector>

// CA_descriptor (tag 0x09), ISO/IEC 13818-1.
class STREAMLENS_API conditional_access_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x09;
    conditional_access_descriptor() : Descriptor(kTag) {}

    std::uint16_t CA_system_ID = 0;
    std::uint16_t CA_PID = 0;
    std::vector<std::uint8_t> private_data_byte;
};
