/*
 * Reads the 32-bit centre frequency, then unpacks three packed bytes into the transmission
 * parameters; the four bytes after them are not read.
 */
#include "streamlens/Decoders/dvb_desc_terrestrial_delivery_system.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(terrestrial_delivery_system_descriptor& d, ByteReader& body)
{
    d.centre_frequency = body.u32();
    // Bits 7-5 are bandwidth, and bits 4, 3 and 2 are the priority, time slicing and MPE-FEC
    // flags; bits 1-0 are dropped.
    const std::uint8_t a = body.u8();
    d.bandwidth = a >> 5;
    d.priority = (a >> 4) & 0x01;
    d.Time_Slicing_indicator = (a >> 3) & 0x01;
    d.MPE_FEC_indicator = (a >> 2) & 0x01;
    const std::uint8_t b = body.u8();
    d.constellation = b >> 6;
    d.hierarchy_information = (b >> 3) & 0x07;
    d.code_rate_HP_stream = b & 0x07;
    const std::uint8_t c = body.u8();
    d.code_rate_LP_stream = c >> 5;
    d.guard_interval = (c >> 3) & 0x03;
    d.transmission_mode = (c >> 1) & 0x03;
    d.other_frequency_flag = c & 0x01;
    // Four reserved bytes follow.
}

}  // namespace streamlens::descriptors
