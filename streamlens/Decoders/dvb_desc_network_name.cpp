/*
 * Takes the whole remaining body as the network name through readText; no length byte is read.
 */
#include "streamlens/Decoders/dvb_desc_network_name.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(network_name_descriptor& d, ByteReader& body) { d.network_name = readText(body, body.remaining()); }

}  // namespace streamlens::descriptors
