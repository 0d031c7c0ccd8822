#pragma once

// Shared by the descriptor decoders only; not part of the library's interface.
//
// Every decoder gets a reader over exactly the descriptor's body (the descriptor_length bytes
// after tag and length, already cut to the loop), so a field that the body does not hold reads
// as zero and nothing past the descriptor is ever touched. Inner lengths are cut to what the body
// still holds, and the length members record what was actually copied, so that a caller may use
// them with the copied text.

#include "streamlens/Base/ByteReader.h"
#include "streamlens/Decoders/Descriptor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace streamlens::descriptors {

// Up to n bytes as text (raw bytes, no character table), cut to the body's end.
inline std::string readText(ByteReader& body, std::size_t n)
{
    n = std::min(n, body.remaining());
    const std::uint8_t* p = body.take(n);
    if (!p || n == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Up to n bytes, cut to the body's end.
inline std::vector<std::uint8_t> readBytes(ByteReader& body, std::size_t n)
{
    n = std::min(n, body.remaining());
    const std::uint8_t* p = body.take(n);
    if (!p || n == 0)
        return {};
    return std::vector<std::uint8_t>(p, p + n);
}

// Whatever the body still holds.
inline std::vector<std::uint8_t> readRest(ByteReader& body) { return readBytes(body, body.remaining()); }

// A three-byte ISO 639 language or country code into a four-byte, zero-ended array; bytes the
// body does not hold read as zero.
inline void readCode3(ByteReader& body, char (&code)[4])
{
    for (int i = 0; i < 3; ++i)
        code[i] = static_cast<char>(body.u8());
    code[3] = 0;
}

// Appends to a singly linked list of items held through unique_ptr `next` members.
template <typename Item>
class ItemAppender {
public:
    explicit ItemAppender(std::unique_ptr<Item>& head) : m_tail(&head)
    {
        while (*m_tail)
            m_tail = &(*m_tail)->next;
    }
    Item& append()
    {
        *m_tail = std::make_unique<Item>();
        Item& item = **m_tail;
        m_tail = &item.next;
        return item;
    }

private:
    std::unique_ptr<Item>* m_tail;
};

}  // namespace streamlens::descriptors

// One decoder per descriptor kind, defined in that kind's source file.
class video_stream_descriptor;
class audio_stream_descriptor;
class registration_descriptor;
class data_stream_alignment_descriptor;
class target_background_grid_descriptor;
class conditional_access_descriptor;
class ISO_639_language_descriptor;
class system_clock_descriptor;
class multiplex_buffer_utilisation_descriptor;
class copyright_descriptor;
class maximum_bitrate_descriptor;
class smoothing_buffer_descriptor;
class carousel_identifier_descriptor;
class association_descriptor;
class network_name_descriptor;
class service_list_descriptor;
class vbi_data_descriptor;
class service_descriptor;
class country_availability_descriptor;
class linkage_descriptor;
class short_event_descriptor;
class extended_event_descriptor;
class component_descriptor;
class stream_identifier_descriptor;
class content_descriptor;
class parental_rating_descriptor;
class teletext_descriptor;
class local_time_offset_descriptor;
class terrestrial_delivery_system_descriptor;
class multilingual_service_name_descriptor;
class private_data_specifier_descriptor;
class frequency_list_descriptor;
class data_broadcast_descriptor;
class dummy_data_descriptor;
class data_broadcast_id_descriptor;
class ac3_descriptor;
class application_signalling_descriptor;
class logical_channel_descriptor;
class user_private_data_descriptor;

namespace streamlens::descriptors {

void decodeFields(video_stream_descriptor& d, ByteReader& body);
void decodeFields(audio_stream_descriptor& d, ByteReader& body);
void decodeFields(registration_descriptor& d, ByteReader& body);
void decodeFields(data_stream_alignment_descriptor& d, ByteReader& body);
void decodeFields(target_background_grid_descriptor& d, ByteReader& body);
void decodeFields(conditional_access_descriptor& d, ByteReader& body);
void decodeFields(ISO_639_language_descriptor& d, ByteReader& body);
void decodeFields(system_clock_descriptor& d, ByteReader& body);
void decodeFields(multiplex_buffer_utilisation_descriptor& d, ByteReader& body);
void decodeFields(copyright_descriptor& d, ByteReader& body);
void decodeFields(maximum_bitrate_descriptor& d, ByteReader& body);
void decodeFields(smoothing_buffer_descriptor& d, ByteReader& body);
void decodeFields(carousel_identifier_descriptor& d, ByteReader& body);
void decodeFields(association_descriptor& d, ByteReader& body);
void decodeFields(network_name_descriptor& d, ByteReader& body);
void decodeFields(service_list_descriptor& d, ByteReader& body);
void decodeFields(vbi_data_descriptor& d, ByteReader& body);
void decodeFields(service_descriptor& d, ByteReader& body);
void decodeFields(country_availability_descriptor& d, ByteReader& body);
void decodeFields(linkage_descriptor& d, ByteReader& body);
void decodeFields(short_event_descriptor& d, ByteReader& body);
void decodeFields(extended_event_descriptor& d, ByteReader& body);
void decodeFields(component_descriptor& d, ByteReader& body);
void decodeFields(stream_identifier_descriptor& d, ByteReader& body);
void decodeFields(content_descriptor& d, ByteReader& body);
void decodeFields(parental_rating_descriptor& d, ByteReader& body);
void decodeFields(teletext_descriptor& d, ByteReader& body);
void decodeFields(local_time_offset_descriptor& d, ByteReader& body);
void decodeFields(terrestrial_delivery_system_descriptor& d, ByteReader& body);
void decodeFields(multilingual_service_name_descriptor& d, ByteReader& body);
void decodeFields(private_data_specifier_descriptor& d, ByteReader& body);
void decodeFields(frequency_list_descriptor& d, ByteReader& body);
void decodeFields(data_broadcast_descriptor& d, ByteReader& body);
void decodeFields(dummy_data_descriptor& d, ByteReader& body);
void decodeFields(data_broadcast_id_descriptor& d, ByteReader& body);
void decodeFields(ac3_descriptor& d, ByteReader& body);
void decodeFields(application_signalling_descriptor& d, ByteReader& body);
void decodeFields(logical_channel_descriptor& d, ByteReader& body);
void decodeFields(user_private_data_descriptor& d, ByteReader& body);

}  // namespace streamlens::descriptors
