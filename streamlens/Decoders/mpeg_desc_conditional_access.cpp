/*
 * Reads CA_system_ID and the PID, then stores the remaining bytes as private data.
 */
#include "streamlens/Decoders/mpeg_desc_conditional_access.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(conditional_access_descriptor& d, ByteReader& body)
{
    d.CA_system_ID = body.u16();
    // Clears the top three bits.
    d.CA_PID = body.u16() & 0x1FFF;
    d.private_data_byte = readRest(body);
}

}  // namespace streamlens::descriptors
