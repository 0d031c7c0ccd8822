/*
 * Reads four-byte entries, each a service_id and a channel word, into the logical channel chain.
 */
#include "streamlens/Decoders/dvb_desc_logical_channel.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(logical_channel_descriptor& d, ByteReader& body)
{
    ItemAppender<logical_channel_descriptor_item> items(d.items);
    while (body.has(4)) {
        auto& item = items.append();
        item.service_id = body.u16();
        const std::uint16_t channel = body.u16();
        // Bit 15 is the visible flag and the low ten bits are the channel number; e.g. 0x8065
        // gives 1 and 101.
        item.visible_service_flag = static_cast<std::uint8_t>(channel >> 15);
        item.logical_channel_number = channel & 0x03FF;
    }
}

}  // namespace streamlens::descriptors
