/*
 * Decodes tag 0x65 by storing whatever readRest returns for the body in data_byte, parsing no
 * fields.
 */
#include "streamlens/Decoders/dvb_desc_dummy_data.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(dummy_data_descriptor& d, ByteReader& body) { d.data_byte = readRest(body); }

}  // namespace streamlens::descriptors
