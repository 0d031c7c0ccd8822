/*
 * Decodes id, component tag, a length-prefixed selector, language code and length-prefixed text.
 * Each stored length is the size actually copied, so a claimed 10 with 4 bytes left stores 4.
 */
#include "streamlens/Decoders/dvb_desc_data_broadcast.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(data_broadcast_descriptor& d, ByteReader& body)
{
    d.data_broadcast_id = body.u16();
    d.component_tag = body.u8();
    d.selector_byte = readBytes(body, body.u8());
    d.selector_length = static_cast<std::uint8_t>(d.selector_byte.size());
    readCode3(body, d.ISO_639_language_code);
    d.text = readText(body, body.u8());
    d.text_length = static_cast<std::uint8_t>(d.text.size());
}

}  // namespace streamlens::descriptors
