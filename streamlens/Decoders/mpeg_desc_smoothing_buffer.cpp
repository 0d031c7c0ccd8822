/*
 * Reads two 24-bit words and keeps the low 22 bits of each, as the leak rate and then the buffer
 * size.
 */
#include "streamlens/Decoders/mpeg_desc_smoothing_buffer.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(smoothing_buffer_descriptor& d, ByteReader& body)
{
    d.sb_leak_rate = body.u24() & 0x3FFFFF;
    d.sb_size = body.u24() & 0x3FFFFF;
}

}  // namespace streamlens::descriptors
