/*
 * Stores whatever readRest returns for the body as the raw bytes of a tag with no decoder of its
 * own.
 */
#include "streamlens/Decoders/mpeg_desc_user_private_data.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(user_private_data_descriptor& d, ByteReader& body) { d.private_data_byte = readRest(body); }

}  // namespace streamlens::descriptors
