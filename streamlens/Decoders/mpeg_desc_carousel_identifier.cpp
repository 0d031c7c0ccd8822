/*
 * Reads the 32-bit carousel id and the FormatID byte, then keeps the rest of the body, undecoded,
 * in private_data_byte.
 */
#include "streamlens/Decoders/mpeg_desc_carousel_identifier.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(carousel_identifier_descriptor& d, ByteReader& body)
{
    d.carousel_id = body.u32();
    d.FormatID = body.u8();
    d.private_data_byte = readRest(body);
}

}  // namespace streamlens::descriptors
