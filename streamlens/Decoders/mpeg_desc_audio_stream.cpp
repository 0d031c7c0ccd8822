/*
 * Unpacks one byte: free format is bit 7, ID bit 6, layer bits 5-4 and variable rate bit 3; bits
 * 2-0 are dropped.
 */
#include "streamlens/Decoders/mpeg_desc_audio_stream.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(audio_stream_descriptor& d, ByteReader& body)
{
    const std::uint8_t b = body.u8();
    d.free_format_flag = b >> 7;
    d.ID = (b >> 6) & 0x01;
    d.layer = (b >> 4) & 0x03;
    d.variable_rate_audio_indicator = (b >> 3) & 0x01;
}

}  // namespace streamlens::descriptors
