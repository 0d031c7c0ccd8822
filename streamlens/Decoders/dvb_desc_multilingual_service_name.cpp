/*
 * Reads repeated language-tagged pairs of provider and service names into the descriptor's chain.
 * Each name's length is stored as the size actually read.
 */
#include "streamlens/Decoders/dvb_desc_multilingual_service_name.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(multilingual_service_name_descriptor& d, ByteReader& body)
{
    ItemAppender<multilingual_service_name_item> items(d.items);
    // Language code and the two length bytes at least.
    while (body.has(5)) {
        auto& item = items.append();
        readCode3(body, item.ISO_639_language_code);
        // A length byte that claims more than the body holds gives a shorter name, and the stored
        // length follows that shorter name.
        item.service_provider_name = readText(body, body.u8());
        item.service_provider_name_length = static_cast<std::uint8_t>(item.service_provider_name.size());
        item.service_name = readText(body, body.u8());
        item.service_name_length = static_cast<std::uint8_t>(item.service_name.size());
    }
}

}  // namespace streamlens::descriptors
