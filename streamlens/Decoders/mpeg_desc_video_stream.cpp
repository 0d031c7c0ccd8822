/*
 * Unpacks the first body byte into four flags and the frame rate code. Two more bytes are read
 * only when MPEG_1_only_flag is 0.
 */
#include "streamlens/Decoders/mpeg_desc_video_stream.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(video_stream_descriptor& d, ByteReader& body)
{
    const std::uint8_t b = body.u8();
    d.multiple_frame_rate_flag = b >> 7;
    d.frame_rate_code = (b >> 3) & 0x0F;
    d.MPEG_1_only_flag = (b >> 2) & 0x01;
    d.constrained_parameter_flag = (b >> 1) & 0x01;
    d.still_picture_flag = b & 0x01;
    // Both bytes must be there, so a one-byte body leaves the profile, chroma format and extension
    // flag at zero.
    if (d.MPEG_1_only_flag == 0 && body.has(2)) {
        d.profile_and_level_indication = body.u8();
        const std::uint8_t c = body.u8();
        d.chroma_format = c >> 6;
        d.frame_rate_extension_flag = (c >> 5) & 0x01;
    }
}

}  // namespace streamlens::descriptors
