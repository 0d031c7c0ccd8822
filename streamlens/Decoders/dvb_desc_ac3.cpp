/*
 * Decodes the AC-3 body: the top four bits of the first byte flag four optional one-byte fields,
 * read in fixed order only when flagged, then every remaining byte is kept.
 */
#include "streamlens/Decoders/dvb_desc_ac3.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(ac3_descriptor& d, ByteReader& body)
{
    const std::uint8_t flags = body.u8();
    d.component_type_flag = flags >> 7;
    d.bsid_flag = (flags >> 6) & 0x01;
    d.mainid_flag = (flags >> 5) & 0x01;
    d.asvc_flag = (flags >> 4) & 0x01;
    if (d.component_type_flag)
        d.component_type = body.u8();
    if (d.bsid_flag)
        d.bsid = body.u8();
    if (d.mainid_flag)
        d.mainid = body.u8();
    if (d.asvc_flag)
        d.asvc = body.u8();
    d.additional_info_byte = readRest(body);
}

}  // namespace streamlens::descriptors
