#include "streamlens/Decoders/mpeg_desc_copyright.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(copyright_descriptor& d, ByteReader& body)
{
    d.copyright_identifier = body.u32();
    d.additional_copyright_info = readRest(body);
}

}  // namespace streamlens::descriptors
