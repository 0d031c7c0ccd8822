/*
 * Reads four-byte entries of language code and audio_type into the chain; a remainder under four
 * bytes is ignored.
 */
#include "streamlens/Decoders/mpeg_desc_iso_639_language.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(ISO_639_language_descriptor& d, ByteReader& body)
{
    ItemAppender<ISO_639_language_descriptor_item> items(d.items);
    while (body.has(4)) {
        auto& item = items.append();
        readCode3(body, item.ISO_639_language_code);
        item.audio_type = body.u8();
    }
}

}  // namespace streamlens::descriptors
