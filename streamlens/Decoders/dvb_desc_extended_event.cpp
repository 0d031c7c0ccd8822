/*
 * Fills extended_event_descriptor in three steps: the numbering nibbles and language code, then
 * description/item text pairs read from a sub-reader bounded by length_of_items, then the trailing
 * text. Each stored length is the size of the text actually read, not the byte sent.
 */
#include "streamlens/Decoders/dvb_desc_extended_event.h"

#include "streamlens/Decoders/DescriptorFields.h"

namespace streamlens::descriptors {

void decodeFields(extended_event_descriptor& d, ByteReader& body)
{
    // The high nibble is descriptor_number and the low nibble last_descriptor_number; e.g. 0x12
    // gives 1 and 2.
    const std::uint8_t numbers = body.u8();
    d.descriptor_number = numbers >> 4;
    d.last_descriptor_number = numbers & 0x0F;
    readCode3(body, d.ISO_639_language_code);

    // The item texts stay inside length_of_items, which itself stays inside the descriptor.
    const std::uint8_t claimed = body.u8();
    // Clamping to remaining() means a claimed 200 with 50 bytes left records 50 and reads only
    // those 50.
    const std::size_t itemBytes = std::min<std::size_t>(claimed, body.remaining());
    d.length_of_items = static_cast<std::uint8_t>(itemBytes);
    ByteReader itemReader = body.sub(itemBytes);
    ItemAppender<extended_event_item> items(d.items);
    // A pair needs at least its two length bytes, so a single leftover byte ends the loop.
    while (itemReader.has(2)) {
        auto& item = items.append();
        item.item_description = readText(itemReader, itemReader.u8());
        item.item_description_length = static_cast<std::uint8_t>(item.item_description.size());
        item.item = readText(itemReader, itemReader.u8());
        item.item_length = static_cast<std::uint8_t>(item.item.size());
    }

    d.text = readText(body, body.u8());
    d.text_length = static_cast<std::uint8_t>(d.text.size());
}

}  // namespace streamlens::descriptors
