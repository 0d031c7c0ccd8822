/*
 * Reads the 32-bit format identifier and stores the remaining body bytes as additional
 * identification info.
 */
#include "streamlens/Decoders/mpeg_desc_registration.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(registration_descriptor& d, ByteReader& body)
{
    d.format_identifier = body.u32();
    d.additional_identification_info = readRest(body);
}

}  // namespace streamlens::descriptors
