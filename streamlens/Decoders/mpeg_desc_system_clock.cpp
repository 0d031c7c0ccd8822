/*
 * Splits the descriptor's two body bytes into the clock reference indicator, the accuracy integer
 * and the accuracy exponent.
 */
#include "streamlens/Decoders/mpeg_desc_system_clock.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(system_clock_descriptor& d, ByteReader& body)
{
    const std::uint8_t a = body.u8();
    d.external_clock_reference_indicator = a >> 7;
    // Bit 6 is dropped.
    d.clock_accuracy_integer = a & 0x3F;
    d.clock_accuracy_exponent = body.u8() >> 5;
}

}  // namespace streamlens::descriptors
