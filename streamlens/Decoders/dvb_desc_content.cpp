/*
 * Splits the body into two-byte entries, each a byte whose high and low nibbles give the two
 * content levels, then a user byte; an odd trailing byte is ignored.
 */
#include "streamlens/Decoders/dvb_desc_content.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(content_descriptor& d, ByteReader& body)
{
    ItemAppender<content_item> items(d.items);
    while (body.has(2)) {
        auto& item = items.append();
        const std::uint8_t nibbles = body.u8();
        item.content_nibble_level_1 = nibbles >> 4;
        item.content_nibble_level_2 = nibbles & 0x0F;
        item.user_byte = body.u8();
    }
}

}  // namespace streamlens::descriptors
