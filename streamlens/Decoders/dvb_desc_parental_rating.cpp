/*
 * Reads four-byte entries, each a three-byte country code and one rating byte, into the chain; a
 * remainder under four bytes is dropped.
 */
#include "streamlens/Decoders/dvb_desc_parental_rating.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(parental_rating_descriptor& d, ByteReader& body)
{
    ItemAppender<parental_rating_item> items(d.items);
    while (body.has(4)) {
        auto& item = items.append();
        readCode3(body, item.country_code);
        item.rating = body.u8();
    }
}

}  // namespace streamlens::descriptors
