/*
 * Takes the flag from the top bit of the first byte, then one country code per full three bytes; a
 * trailing partial code is dropped.
 */
#include "streamlens/Decoders/dvb_desc_country_availability.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(country_availability_descriptor& d, ByteReader& body)
{
    d.country_availability_flag = body.u8() >> 7;
    ItemAppender<country_availability_descriptor_item> items(d.items);
    while (body.has(3))
        readCode3(body, items.append().country_code);
}

}  // namespace streamlens::descriptors
