/*
 * Reads the tag and use words and a length-prefixed selector, then keeps the rest as private data.
 */
#include "streamlens/Decoders/mpeg_desc_association.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(association_descriptor& d, ByteReader& body)
{
    d.association_tag = body.u16();
    d.use = body.u16();
    d.selector_byte = readBytes(body, body.u8());
    // Taken from the vector's size rather than from the length byte.
    d.selector_length = static_cast<std::uint8_t>(d.selector_byte.size());
    d.private_data_byte = readRest(body);
}

}  // namespace streamlens::descriptors
