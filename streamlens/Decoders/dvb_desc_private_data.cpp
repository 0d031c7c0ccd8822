/*
 * Reads one 32-bit private data specifier; bytes after the first four are not read.
 */
#include "streamlens/Decoders/dvb_desc_private_data.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(private_data_specifier_descriptor& d, ByteReader& body)
{
    d.private_data_specifier = body.u32();
}

}  // namespace streamlens::descriptors
