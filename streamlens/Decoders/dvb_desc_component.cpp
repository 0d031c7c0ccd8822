/*
 * Decodes a component body: a byte split into two nibbles, component type, component tag, a
 * three-byte language code, then all remaining bytes as raw text.
 */
#include "streamlens/Decoders/dvb_desc_component.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(component_descriptor& d, ByteReader& body)
{
    const std::uint8_t content = body.u8();
    d.stream_content_ext = content >> 4;
    d.stream_content = content & 0x0F;
    d.component_type = body.u8();
    d.component_tag = body.u8();
    readCode3(body, d.ISO_639_language_code);
    d.text = readText(body, body.remaining());
}

}  // namespace streamlens::descriptors
