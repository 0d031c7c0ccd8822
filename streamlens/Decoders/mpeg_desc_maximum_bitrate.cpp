/*
 * Reads 24 bits and keeps the low 22 as the maximum bitrate, dropping the two top bits.
 */
#include "streamlens/Decoders/mpeg_desc_maximum_bitrate.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(maximum_bitrate_descriptor& d, ByteReader& body) { d.maximum_bitrate = body.u24() & 0x3FFFFF; }

}  // namespace streamlens::descriptors
