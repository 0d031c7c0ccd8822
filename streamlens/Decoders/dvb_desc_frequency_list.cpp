/*
 * Takes coding_type from the low two bits of the first byte, then reads one 32-bit centre
 * frequency for each whole four bytes.
 */
#include "streamlens/Decoders/dvb_desc_frequency_list.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(frequency_list_descriptor& d, ByteReader& body)
{
    d.coding_type = body.u8() & 0x03;
    ItemAppender<frequency_list_descriptor_item> items(d.items);
    // A tail of one to three bytes is ignored.
    while (body.has(4))
        items.append().centre_frequency = body.u32();
}

}  // namespace streamlens::descriptors
