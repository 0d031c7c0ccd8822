#include "streamlens/Decoders/dvb_desc_service.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(service_descriptor& d, ByteReader& body)
{
    d.service_type = body.u8();
    // The names are copied exactly as sent (a character-table prefix stays in place); a length
    // running past the descriptor gives a shortened name, and the length member says how long.
    d.service_provider_name = readText(body, body.u8());
    d.service_provider_name_length = static_cast<std::uint8_t>(d.service_provider_name.size());
    d.service_name = readText(body, body.u8());
    d.service_name_length = static_cast<std::uint8_t>(d.service_name.size());
}

}  // namespace streamlens::descriptors
