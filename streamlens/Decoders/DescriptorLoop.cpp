/*
 * Decodes a descriptor loop into a linked list by looking up each tag in a 256-entry table of
 * decoder functions built at compile time. Tags of the routed kinds map to decodeAs<T>, which
 * builds that kind and fills it through its decodeFields overload. Every other tag falls to
 * decodeUserPrivate. Each decoder gets a reader bounded to one descriptor's body, so it never
 * reads into the next descriptor. decodeDescriptorLoop links the results in loop order and stops
 * at the end tag, at a trailing byte or on a refused allocation.
 */
#include "streamlens/Decoders/Descriptor.h"

#include "streamlens/Base/Trace.h"
#include "streamlens/Decoders/DescriptorFields.h"
#include "streamlens/Decoders/dvb_desc_ac3.h"
#include "streamlens/Decoders/dvb_desc_application_signalling.h"
#include "streamlens/Decoders/dvb_desc_component.h"
#include "streamlens/Decoders/dvb_desc_content.h"
#include "streamlens/Decoders/dvb_desc_country_availability.h"
#include "streamlens/Decoders/dvb_desc_data_broadcast.h"
#include "streamlens/Decoders/dvb_desc_data_broadcast_id.h"
#include "streamlens/Decoders/dvb_desc_dummy_data.h"
#include "streamlens/Decoders/dvb_desc_extended_event.h"
#include "streamlens/Decoders/dvb_desc_frequency_list.h"
#include "streamlens/Decoders/dvb_desc_linkage.h"
#include "streamlens/Decoders/dvb_desc_local_time_offset.h"
#include "streamlens/Decoders/dvb_desc_logical_channel.h"
#include "streamlens/Decoders/dvb_desc_multilingual_service_name.h"
#include "streamlens/Decoders/dvb_desc_network_name.h"
#include "streamlens/Decoders/dvb_desc_parental_rating.h"
#include "streamlens/Decoders/dvb_desc_private_data.h"
#include "streamlens/Decoders/dvb_desc_service.h"
#include "streamlens/Decoders/dvb_desc_service_list.h"
#include "streamlens/Decoders/dvb_desc_short_event.h"
#include "streamlens/Decoders/dvb_desc_stream_identifier.h"
#include "streamlens/Decoders/dvb_desc_teletext.h"
#include "streamlens/Decoders/dvb_desc_terrestrial_delivery_system.h"
#include "streamlens/Decoders/dvb_desc_vbi_data.h"
#include "streamlens/Decoders/mpeg_desc_association.h"
#include "streamlens/Decoders/mpeg_desc_audio_stream.h"
#include "streamlens/Decoders/mpeg_desc_carousel_identifier.h"
#include "streamlens/Decoders/mpeg_desc_conditional_access.h"
#include "streamlens/Decoders/mpeg_desc_copyright.h"
#include "streamlens/Decoders/mpeg_desc_data_stream_alignment.h"
#include "streamlens/Decoders/mpeg_desc_iso_639_language.h"
#include "streamlens/Decoders/mpeg_desc_maximum_bitrate.h"
#include "streamlens/Decoders/mpeg_desc_multiplex_buffer_utilisation.h"
#include "streamlens/Decoders/mpeg_desc_registration.h"
#include "streamlens/Decoders/mpeg_desc_smoothing_buffer.h"
#include "streamlens/Decoders/mpeg_desc_system_clock.h"
#include "streamlens/Decoders/mpeg_desc_target_background_grid.h"
#include "streamlens/Decoders/mpeg_desc_user_private_data.h"
#include "streamlens/Decoders/mpeg_desc_video_stream.h"

#include <array>
#include <new>

using streamlens::ByteReader;

namespace {

// In the tag position, 0xFF ends the loop; bytes after it are not decoded even when the loop
// length covers them.
constexpr std::uint8_t kEndOfLoop = 0xFF;
// Each descriptor opens with a tag byte and a length byte, and that length counts only the body
// after them.
constexpr std::size_t kTagAndLength = 2;

using DecodeFn = std::unique_ptr<Descriptor> (*)(std::uint8_t tag, ByteReader& body);

// Ignores the tag because T's own constructor supplies kTag; the unused parameter keeps the
// signature equal to DecodeFn so it fits in the table.
template <typename T>
std::unique_ptr<Descriptor> decodeAs(std::uint8_t, ByteReader& body)
{
    auto d = std::make_unique<T>();
    streamlens::descriptors::decodeFields(*d, body);
    return d;
}

// Passes the loop's tag to the constructor, because this one type stands for every tag without a
// decoder of its own.
std::unique_ptr<Descriptor> decodeUserPrivate(std::uint8_t tag, ByteReader& body)
{
    auto d = std::make_unique<user_private_data_descriptor>(tag);
    streamlens::descriptors::decodeFields(*d, body);
    return d;
}

// Indexes by T::kTag, so each routed type needs a static kTag and a decodeFields overload; routing
// a second type with the same tag replaces the first.
template <typename T>
constexpr void route(std::array<DecodeFn, 256>& table)
{
    table[T::kTag] = &decodeAs<T>;
}

// Filling every entry with the fallback before routing leaves no null entry, so the lookup in
// decodeDescriptorLoop needs no check.
constexpr std::array<DecodeFn, 256> makeDecoderTable()
{
    std::array<DecodeFn, 256> table{};
    for (auto& fn : table)
        fn = &decodeUserPrivate;
    route<video_stream_descriptor>(table);
    route<audio_stream_descriptor>(table);
    route<registration_descriptor>(table);
    route<data_stream_alignment_descriptor>(table);
    route<target_background_grid_descriptor>(table);
    route<conditional_access_descriptor>(table);
    route<ISO_639_language_descriptor>(table);
    route<system_clock_descriptor>(table);
    route<multiplex_buffer_utilisation_descriptor>(table);
    route<copyright_descriptor>(table);
    route<maximum_bitrate_descriptor>(table);
    route<smoothing_buffer_descriptor>(table);
    route<carousel_identifier_descriptor>(table);
    route<association_descriptor>(table);
    route<network_name_descriptor>(table);
    route<service_list_descriptor>(table);
    route<vbi_data_descriptor>(table);
    route<service_descriptor>(table);
    route<country_availability_descriptor>(table);
    route<linkage_descriptor>(table);
    route<short_event_descriptor>(table);
    route<extended_event_descriptor>(table);
    route<component_descriptor>(table);
    route<stream_identifier_descriptor>(table);
    route<content_descriptor>(table);
    route<parental_rating_descriptor>(table);
    route<teletext_descriptor>(table);
    route<local_time_offset_descriptor>(table);
    route<terrestrial_delivery_system_descriptor>(table);
    route<multilingual_service_name_descriptor>(table);
    route<private_data_specifier_descriptor>(table);
    route<frequency_list_descriptor>(table);
    route<data_broadcast_descriptor>(table);
    route<dummy_data_descriptor>(table);
    route<data_broadcast_id_descriptor>(table);
    route<ac3_descriptor>(table);
    route<application_signalling_descriptor>(table);
    route<logical_channel_descriptor>(table);
    return table;
}

// Built as a constant, so no run-time setup has to happen before the first decode; a uint8 tag
// always indexes inside its 256 entries.
constexpr std::array<DecodeFn, 256> kDecoders = makeDecoderTable();

}  // namespace

DescriptorList decodeDescriptorLoop(ByteReader& reader, std::size_t loopLength)
{
    // A loop that claims more than the reader holds is cut, as a descriptor that claims more than
    // its loop is; the caller has bounded the reader by its section.
    ByteReader loop = reader.sub(std::min(loopLength, reader.remaining()));

    // first owns the whole chain through Descriptor's destructor; last points at the tail so each
    // append takes constant time.
    DescriptorList first;
    Descriptor* last = nullptr;
    // Tag and length must both lie inside the loop; a lone trailing byte is not a descriptor.
    while (loop.has(kTagAndLength)) {
        // Reads the tag and, below, the length without consuming them; has(2) above guarantees
        // both bytes exist.
        const std::uint8_t tag = loop.cursor()[0];
        if (tag == kEndOfLoop)
            break;
        // Example: a 10-byte loop whose first descriptor claims 20 gives min(20, 10 - 2) = 8, so
        // it gets the rest of the loop as body; has(2) keeps the subtraction from wrapping.
        const std::size_t length = std::min<std::size_t>(loop.cursor()[1], loop.remaining() - kTagAndLength);
        // Consuming tag, length and body from loop here advances to the next descriptor however
        // few bytes the decoder reads.
        ByteReader descriptorBytes = loop.sub(kTagAndLength + length);
        descriptorBytes.skip(kTagAndLength);

        std::unique_ptr<Descriptor> d;
        try {
            // Any tag, known or not, reaches a decoder here, because every table entry is set.
            d = kDecoders[tag](tag, descriptorBytes);
        } catch (const std::bad_alloc&) {
            // Keep what was decoded so far; the rest of the loop is dropped.
            streamlens::traceAllocationFailure(__FILE__, __LINE__, "descriptor allocation refused");
            // Anything already linked stays owned by first and is returned.
            break;
        }
        // Stores the cut length, not the claimed one, so it matches the bytes the decoder saw; it
        // is never over 255 because it came from one byte.
        d->descriptor_length = static_cast<std::uint8_t>(length);

        // After release, first owns the head and each later node is owned only through its
        // predecessor's raw next pointer.
        Descriptor* raw = d.release();
        if (last)
            last->next = raw;
        else
            first.reset(raw);
        last = raw;
    }
    // Empty when the loop holds fewer than two bytes, starts with 0xFF, or its first allocation
    // was refused.
    return first;
}
