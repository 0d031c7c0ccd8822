/*
 * Reads the single alignment_type byte; further body bytes are not read.
 */
#include "streamlens/Decoders/mpeg_desc_data_stream_alignment.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(data_stream_alignment_descriptor& d, ByteReader& body) { d.alignment_type = body.u8(); }

}  // namespace streamlens::descriptors
