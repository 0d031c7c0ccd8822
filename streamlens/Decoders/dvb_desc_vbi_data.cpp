/*
 * Parses the VBI data descriptor as a chain of services, each with an id and a length-bounded
 * block. listsLines decides whether the block is split into per-line parity/offset items or kept
 * as reserved bytes.
 */
#include "streamlens/Decoders/dvb_desc_vbi_data.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

namespace {

// EBU teletext, inverted teletext, VPS, WSS, closed captioning and monochrome 4:2:2 samples
// list one field_parity/line_offset byte per line; other services carry reserved bytes.
bool listsLines(std::uint8_t dataServiceId)
{
    switch (dataServiceId) {
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
        return true;
    default:
        return false;
    }
}

}  // namespace

void decodeFields(vbi_data_descriptor& d, ByteReader& body)
{
    ItemAppender<vbi_data_service> services(d.services);
    // A service needs its id and length bytes, so one stray byte ends the loop.
    while (body.has(2)) {
        auto& service = services.append();
        service.data_service_id = body.u8();
        const std::uint8_t claimed = body.u8();
        // A claimed length past the end is cut to what remains, so the sub-reader never asks for
        // more than the body holds; e.g. a claimed 10 with 4 left records 4.
        const std::size_t length = std::min<std::size_t>(claimed, body.remaining());
        service.data_service_descriptor_length = static_cast<std::uint8_t>(length);
        ByteReader lines = body.sub(length);
        if (listsLines(service.data_service_id)) {
            ItemAppender<vbi_data_service_item> items(service.items);
            while (lines.has(1)) {
                const std::uint8_t b = lines.u8();
                auto& item = items.append();
                // Bit 5 is field parity and bits 4-0 are the line offset; e.g. 0x25 gives parity 1
                // and offset 5.
                item.field_parity = (b >> 5) & 0x01;
                item.line_offset = b & 0x1F;
            }
        } else {
            service.reserved_byte = readRest(lines);
        }
    }
}

}  // namespace streamlens::descriptors
