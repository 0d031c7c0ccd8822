/*
 * Reads the fixed linkage header, then the extra fields only for mobile hand-over or event
 * linkage, and keeps what follows in private_data_byte.
 */
#include "streamlens/Decoders/dvb_desc_linkage.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(linkage_descriptor& d, ByteReader& body)
{
    d.transport_stream_id = body.u16();
    d.original_network_id = body.u16();
    d.service_id = body.u16();
    d.linkage_type = body.u8();
    // The next byte holds hand_over_type in its high nibble and origin_type in bit 0; e.g. 0x21
    // gives 2 and 1, so network_id is read and initial_service_id is not.
    if (d.linkage_type == linkage_descriptor::kMobileHandOver) {
        const std::uint8_t b = body.u8();
        d.hand_over_type = b >> 4;
        d.origin_type = b & 0x01;
        if (d.hand_over_type >= 1 && d.hand_over_type <= 3)
            d.network_id = body.u16();
        if (d.origin_type == 0)
            d.initial_service_id = body.u16();
    } else if (d.linkage_type == linkage_descriptor::kEventLinkage) {
        d.target_event_id = body.u16();
        const std::uint8_t b = body.u8();
        // target_listed is bit 7 and event_simulcast bit 6.
        d.target_listed = b >> 7;
        d.event_simulcast = (b >> 6) & 0x01;
    }
    d.private_data_byte = readRest(body);
}

}  // namespace streamlens::descriptors
