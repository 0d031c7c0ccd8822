/*
 * Declares the terrestrial delivery system descriptor as one flat record of the unpacked fields,
 * each kept in its own integer.
 */
#pragma once

#include "streamlens/Decoders/Descriptor.h"

// terrestrial_delivery_system_descriptor (tag 0x5A), ETSI EN 300 468.
class STREAMLENS_API terrestrial_delivery_system_descriptor : public Descriptor {
public:
    static constexpr std::uint8_t kTag = 0x5A;
    terrestrial_delivery_system_descriptor() : Descriptor(kTag) {}

    // e.g. a value of 47400000 means 474 MHz.
    std::uint32_t centre_frequency = 0;  // units of 10 Hz
    // Three bits; constellation has two, hierarchy and both code rates three, guard interval and
    // mode two.
    std::uint8_t bandwidth = 0;
    std::uint8_t priority = 0;
    std::uint8_t Time_Slicing_indicator = 0;
    std::uint8_t MPE_FEC_indicator = 0;
    std::uint8_t constellation = 0;
    std::uint8_t hierarchy_information = 0;
    std::uint8_t code_rate_HP_stream = 0;
    std::uint8_t code_rate_LP_stream = 0;
    std::uint8_t guard_interval = 0;
    std::uint8_t transmission_mode = 0;
    std::uint8_t other_frequency_flag = 0;
};
