/*
 * Reads the language code, then the event name and the text, each preceded by a length byte; each
 * stored length is the size actually read.
 */
#include "streamlens/Decoders/dvb_desc_short_event.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(short_event_descriptor& d, ByteReader& body)
{
    readCode3(body, d.ISO_639_language_code);
    d.event_name = readText(body, body.u8());
    d.event_name_length = static_cast<std::uint8_t>(d.event_name.size());
    d.text = readText(body, body.u8());
    d.text_length = static_cast<std::uint8_t>(d.text.size());
}

}  // namespace streamlens::descriptors
