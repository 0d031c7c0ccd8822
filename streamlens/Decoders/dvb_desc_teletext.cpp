/*
 * Reads five-byte teletext entries into the chain: a language code, a type/magazine byte, and the
 * page number.
 */
#include "streamlens/Decoders/dvb_desc_teletext.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(teletext_descriptor& d, ByteReader& body)
{
    ItemAppender<teletext_descriptor_item> items(d.items);
    while (body.has(5)) {
        auto& item = items.append();
        readCode3(body, item.ISO_639_language_code);
        const std::uint8_t b = body.u8();
        // The top five bits are the type and the low three the magazine; e.g. 0x11 gives type 2,
        // magazine 1.
        item.teletext_type = b >> 3;
        item.teletext_magazine_number = b & 0x07;
        item.teletext_page_number = body.u8();
    }
}

}  // namespace streamlens::descriptors
