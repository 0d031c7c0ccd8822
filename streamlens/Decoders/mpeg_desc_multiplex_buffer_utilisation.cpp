/*
 * Reads two 16-bit words: the first gives bound_valid_flag in bit 15 and the 15-bit lower bound,
 * the second the 15-bit upper bound.
 */
#include "streamlens/Decoders/mpeg_desc_multiplex_buffer_utilisation.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(multiplex_buffer_utilisation_descriptor& d, ByteReader& body)
{
    const std::uint16_t lower = body.u16();
    d.bound_valid_flag = static_cast<std::uint8_t>(lower >> 15);
    d.LTW_offset_lower_bound = lower & 0x7FFF;
    d.LTW_offset_upper_bound = body.u16() & 0x7FFF;
}

}  // namespace streamlens::descriptors
