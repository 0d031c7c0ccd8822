/*
 * Splits four body bytes, read as one 32-bit value, into the grid's width, height and aspect code.
 */
#include "streamlens/Decoders/mpeg_desc_target_background_grid.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(target_background_grid_descriptor& d, ByteReader& body)
{
    // 14 + 14 + 4 bits.
    const std::uint32_t v = body.u32();
    d.horizontal_size = static_cast<std::uint16_t>(v >> 18);
    // 720 × 576 with code 2 arrives as (720 << 18) | (576 << 4) | 2.
    d.vertical_size = static_cast<std::uint16_t>((v >> 4) & 0x3FFF);
    d.aspect_ratio_information = static_cast<std::uint8_t>(v & 0x0F);
}

}  // namespace streamlens::descriptors
