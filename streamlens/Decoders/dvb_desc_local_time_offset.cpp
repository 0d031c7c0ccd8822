/*
 * Splits the body into 13-byte local time offset entries and appends each to the chain; a
 * remainder shorter than 13 bytes is ignored.
 */
#include "streamlens/Decoders/dvb_desc_local_time_offset.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

namespace {
// Three country bytes, a region/polarity byte, two offset bytes, five change-time bytes and two
// next-offset bytes.
constexpr std::size_t kItemBytes = 13;
}

void decodeFields(local_time_offset_descriptor& d, ByteReader& body)
{
    ItemAppender<local_time_offset_descriptor_item> items(d.items);
    while (body.has(kItemBytes)) {
        auto& item = items.append();
        readCode3(body, item.country_code);
        const std::uint8_t b = body.u8();
        item.country_region_id = b >> 2;
        item.local_time_offset_polarity = b & 0x01;
        item.local_time_offset = body.u16();
        const std::uint64_t mjd = body.u16();
        // The 16-bit MJD is shifted above the 24 BCD time bits, giving the 40-bit value.
        item.time_of_change = (mjd << 24) | body.u24();
        item.next_time_offset = body.u16();
    }
}

}  // namespace streamlens::descriptors
