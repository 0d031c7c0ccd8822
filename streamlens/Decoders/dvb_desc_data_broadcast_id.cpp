/*
 * Reads the two-byte broadcast id and keeps every remaining body byte as selector bytes.
 */
#include "streamlens/Decoders/dvb_desc_data_broadcast_id.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(data_broadcast_id_descriptor& d, ByteReader& body)
{
    d.data_broadcast_id = body.u16();
    d.id_selector_byte = readRest(body);
}

}  // namespace streamlens::descriptors
