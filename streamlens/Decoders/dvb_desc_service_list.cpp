/*
 * Reads three-byte entries, a 16-bit service_id and an 8-bit service_type, into the chain until
 * fewer than three bytes remain.
 */
#include "streamlens/Decoders/dvb_desc_service_list.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(service_list_descriptor& d, ByteReader& body)
{
    ItemAppender<service_list_descriptor_item> items(d.items);
    while (body.has(3)) {
        auto& item = items.append();
        item.service_id = body.u16();
        item.service_type = body.u8();
    }
}

}  // namespace streamlens::descriptors
