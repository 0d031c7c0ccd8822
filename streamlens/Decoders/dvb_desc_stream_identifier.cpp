/*
 * Reads the single component_tag byte; any further body bytes are left unread.
 */
#include "streamlens/Decoders/dvb_desc_stream_identifier.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(stream_identifier_descriptor& d, ByteReader& body) { d.component_tag = body.u8(); }

}  // namespace streamlens::descriptors
