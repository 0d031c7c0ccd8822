/*
 * Splits the body into three-byte entries, each a 15-bit application type and a 5-bit AIT version;
 * a trailing partial entry of one or two bytes is dropped.
 */
#include "streamlens/Decoders/dvb_desc_application_signalling.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(application_signalling_descriptor& d, ByteReader& body)
{
    ItemAppender<application_signalling_descriptor_item> items(d.items);
    while (body.has(3)) {
        auto& item = items.append();
        item.application_type = body.u16() & 0x7FFF;
        item.AIT_version_number = body.u8() & 0x1F;
    }
}

}  // namespace streamlens::descriptors
