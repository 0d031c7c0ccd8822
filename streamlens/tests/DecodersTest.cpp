// Descriptor loops and PES headers as they arrive in packets: well-formed, cut short and lying
// about their lengths. Inputs are copied into heap buffers of exactly their size so that a read
// one byte too far is caught by AddressSanitizer.

#include "streamlens/Base/ByteReader.h"
#include "streamlens/Decoders/Descriptor.h"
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
#include "streamlens/Decoders/mpeg_header_pes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using streamlens::ByteReader;

// A copy of the bytes in an allocation of exactly their size.
class HeapBytes {
public:
    // Copies the first length bytes of bytes, so length must not exceed bytes.size(). A shorter
    // length models a packet cut at that point, and the allocation of exactly length bytes lets
    // AddressSanitizer flag any read at or past m_data + length.
    explicit HeapBytes(const Bytes& bytes, std::size_t length) : m_size(length), m_data(new std::uint8_t[length])
    {
        // An empty vector may give a null data() pointer, so the copy is skipped for zero length.
        // new[] of zero elements still gives a pointer that the reader gets together with size 0.
        if (length > 0)
            std::memcpy(m_data.get(), bytes.data(), length);
    }
    // Whole-vector form used by most tests.
    explicit HeapBytes(const Bytes& bytes) : HeapBytes(bytes, bytes.size()) {}
    // Mutable so tests can overwrite the packet after decoding, or compare decoded field pointers
    // against offsets into it.
    std::uint8_t* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }
    // Each call gives a reader at offset 0 over the same allocation, so decoding the same bytes a
    // second time, as the round-trip test does, starts from the beginning again.
    ByteReader reader() { return ByteReader(m_data.get(), m_size); }

private:
    // Length actually allocated, which may be less than the size of the vector given to the
    // constructor.
    std::size_t m_size;
    std::unique_ptr<std::uint8_t[]> m_data;
};

// Takes the left side by value so it can be appended to and returned; chains such as header +
// timestamp + payload build a packet in written order.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Raw character bytes without a terminating zero, matching how names are carried in descriptor
// bodies.
Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Follows the raw next pointers from the head and collects each descriptor_tag in list order. A
// null head yields an empty vector, which is what the empty-loop cases compare against.
std::vector<std::uint8_t> tagsOf(const Descriptor* d)
{
    std::vector<std::uint8_t> tags;
    for (; d; d = d->next)
        tags.push_back(d->descriptor_tag);
    return tags;
}

// The decoded list plus how far the reader advanced, so tests can check that the decoder consumes
// the loop and no more.
struct LoopResult {
    DescriptorList list;
    std::size_t consumed = 0;
};

// Decodes loopLength bytes of descriptors from the start of the buffer and records reader.offset()
// afterwards. loopLength may exceed the buffer; LoopShapes then expects consumption to stop at the
// buffer end.
LoopResult decodeLoop(HeapBytes& buffer, std::size_t loopLength)
{
    ByteReader reader = buffer.reader();
    LoopResult r;
    r.list = decodeDescriptorLoop(reader, loopLength);
    r.consumed = reader.offset();
    return r;
}

// Expects exactly one descriptor and returns it as T, or null when the list is empty or the head
// is another class. Callers ASSERT_NE on the result, so a wrong class fails the test instead of
// dereferencing null.
template <typename T>
const T* only(const LoopResult& r)
{
    EXPECT_TRUE(r.list);
    if (!r.list)
        return nullptr;
    // A second descriptor here means the decoder split the input or read past it.
    EXPECT_EQ(r.list->next, nullptr);
    return dynamic_cast<const T*>(r.list.get());
}

// Counts an item chain linked through unique_ptr next members; a null head counts as 0.
template <typename Item>
std::size_t countItems(const std::unique_ptr<Item>& head)
{
    std::size_t n = 0;
    for (const Item* i = head.get(); i; i = i->next.get())
        ++n;
    return n;
}

// Builds tag 0x48 with a body of type, provider length, provider, name length and name. For
// example, provider "P" and an empty name give 0x48 0x04 0x02 0x01 'P' 0x00. Lengths pass through
// uint8_t, so callers keep the body at 255 bytes or less, as the longest case (3 + 100 + 152 =
// 255) does.
Bytes serviceDescriptorBytes(std::uint8_t type, const Bytes& provider, const Bytes& name)
{
    Bytes body = Bytes{type, static_cast<std::uint8_t>(provider.size())} + provider +
                 Bytes{static_cast<std::uint8_t>(name.size())} + name;
    return Bytes{0x48, static_cast<std::uint8_t>(body.size())} + body;
}

// ---------------------------------------------------------------------------------------------
// Descriptor loops

TEST(DescriptorLoopTest, LanguageDescriptorGivesCodeAndAudioType)
{
    // Tag 0x0A with length 4: the three-letter code "eng" followed by audio_type 0.
    HeapBytes bytes({0x0A, 0x04, 0x65, 0x6E, 0x67, 0x00});
    const LoopResult r = decodeLoop(bytes, bytes.size());
    const auto* d = only<ISO_639_language_descriptor>(r);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->descriptor_tag, 0x0A);
    EXPECT_EQ(d->descriptor_length, 4);
    ASSERT_NE(d->items, nullptr);
    // STREQ shows that the code is stored as a zero-terminated string.
    EXPECT_STREQ(d->items->ISO_639_language_code, "eng");
    EXPECT_EQ(d->items->audio_type, 0);
    EXPECT_EQ(d->items->next, nullptr);
    // Two header bytes plus four body bytes.
    EXPECT_EQ(r.consumed, 6u);
}

TEST(DescriptorLoopTest, LoopShapes)
{
    // tags and lengths list the expected descriptor_tag and descriptor_length of each decoded
    // descriptor, in order.
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t loopLength;
        std::vector<std::uint8_t> tags;
        std::vector<std::uint8_t> lengths;
    };
    const std::vector<Case> cases = {
        {"empty loop", {}, 0, {}, {}},
        {"end tag first", {0xFF, 0x0A, 0x04, 'e', 'n', 'g', 0}, 7, {}, {}},
        {"end tag alone", {0xFF}, 1, {}, {}},
        {"end tag after a descriptor", {0x52, 0x01, 0x07, 0xFF, 0x52, 0x01, 0x08}, 7, {0x52}, {1}},
        {"unknown tag then language", {0x59, 0x03, 1, 2, 3, 0x0A, 0x04, 'd', 'e', 'u', 1}, 11, {0x59, 0x0A}, {3, 4}},
        {"single byte loop", {0x48}, 1, {}, {}},
        {"lone byte after a descriptor", {0x52, 0x01, 0x07, 0x0A}, 4, {0x52}, {1}},
        {"length running past the loop", {0x4D, 0x20, 'd', 'e', 'u'}, 5, {0x4D}, {3}},
        {"length byte is the last byte", {0x52, 0x01, 0x07, 0x48, 0x05}, 5, {0x52, 0x48}, {1, 0}},
        {"loop shorter than the reader", {0x52, 0x01, 0x07, 0x52, 0x01, 0x08}, 3, {0x52}, {1}},
        {"loop cut inside a descriptor", {0x52, 0x01, 0x07, 0x0A, 0x04, 'e', 'n', 'g', 0}, 6, {0x52, 0x0A}, {1, 1}},
        {"loop longer than the reader", {0x52, 0x01, 0x07}, 200, {0x52}, {1}},
        {"zero-length descriptors", {0x02, 0x00, 0x48, 0x00, 0x83, 0x00}, 6, {0x02, 0x48, 0x83}, {0, 0, 0}},
    };
    // Tag 0xFF ends the loop at once, even with bytes left after it. When a length overruns the
    // loop, the stored descriptor_length is cut to what remains. "length running past the loop"
    // claims 0x20 but has 3 body bytes, so it records 3. "loop cut inside a descriptor" stops
    // after 0x0A 0x04 'e', so the language descriptor records 1. A lone tag byte with no length
    // byte gives no descriptor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes bytes(c.bytes);
        const LoopResult r = decodeLoop(bytes, c.loopLength);
        EXPECT_EQ(tagsOf(r.list.get()), c.tags);
        std::vector<std::uint8_t> lengths;
        for (const Descriptor* d = r.list.get(); d; d = d->next)
            lengths.push_back(d->descriptor_length);
        EXPECT_EQ(lengths, c.lengths);
        // The reader must end at the loop end, or at the buffer end when loopLength claims more
        // than there is (200 against 3 bytes gives 3).
        EXPECT_EQ(r.consumed, std::min(c.loopLength, c.bytes.size()));
    }
}

TEST(DescriptorLoopTest, UnknownTagKeepsItsBytesAndTheNextIsStillFound)
{
    // Tag 0x59 has no class in the table below, so its three body bytes are kept raw while the
    // language descriptor after it is still decoded.
    HeapBytes bytes({0x59, 0x03, 0xAA, 0xBB, 0xCC, 0x0A, 0x04, 'd', 'e', 'u', 0x03});
    const LoopResult r = decodeLoop(bytes, bytes.size());
    const auto* raw = dynamic_cast<const user_private_data_descriptor*>(r.list.get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->descriptor_tag, 0x59);
    EXPECT_EQ(raw->private_data_byte, (Bytes{0xAA, 0xBB, 0xCC}));

    // findDescriptor searches the list by tag; here it must land on the second node, directly
    // after the raw one.
    const auto* lang = dynamic_cast<const ISO_639_language_descriptor*>(findDescriptor(r.list.get(), 0x0A));
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(lang, r.list->next);
    ASSERT_NE(lang->items, nullptr);
    EXPECT_STREQ(lang->items->ISO_639_language_code, "deu");
    EXPECT_EQ(lang->items->audio_type, 3);
}

// A type test behind a plain function pointer, so each table row can name its expected class.
template <typename T>
bool isA(const Descriptor* d)
{
    return dynamic_cast<const T*>(d) != nullptr;
}

TEST(DescriptorLoopTest, TagSelectsTheDescriptorClass)
{
    struct Case {
        std::uint8_t tag;
        bool (*check)(const Descriptor*);
    };
    // Every tag listed here must decode into its own class with an empty body. The list also marks
    // which tags the fallback check below leaves out.
    const std::vector<Case> cases = {
        {0x02, isA<video_stream_descriptor>},
        {0x03, isA<audio_stream_descriptor>},
        {0x05, isA<registration_descriptor>},
        {0x06, isA<data_stream_alignment_descriptor>},
        {0x07, isA<target_background_grid_descriptor>},
        {0x09, isA<conditional_access_descriptor>},
        {0x0A, isA<ISO_639_language_descriptor>},
        {0x0B, isA<system_clock_descriptor>},
        {0x0C, isA<multiplex_buffer_utilisation_descriptor>},
        {0x0D, isA<copyright_descriptor>},
        {0x0E, isA<maximum_bitrate_descriptor>},
        {0x10, isA<smoothing_buffer_descriptor>},
        {0x13, isA<carousel_identifier_descriptor>},
        {0x14, isA<association_descriptor>},
        {0x40, isA<network_name_descriptor>},
        {0x41, isA<service_list_descriptor>},
        {0x45, isA<vbi_data_descriptor>},
        {0x48, isA<service_descriptor>},
        {0x49, isA<country_availability_descriptor>},
        {0x4A, isA<linkage_descriptor>},
        {0x4D, isA<short_event_descriptor>},
        {0x4E, isA<extended_event_descriptor>},
        {0x50, isA<component_descriptor>},
        {0x52, isA<stream_identifier_descriptor>},
        {0x54, isA<content_descriptor>},
        {0x55, isA<parental_rating_descriptor>},
        {0x56, isA<teletext_descriptor>},
        {0x58, isA<local_time_offset_descriptor>},
        {0x5A, isA<terrestrial_delivery_system_descriptor>},
        {0x5D, isA<multilingual_service_name_descriptor>},
        {0x5F, isA<private_data_specifier_descriptor>},
        {0x62, isA<frequency_list_descriptor>},
        {0x64, isA<data_broadcast_descriptor>},
        {0x65, isA<dummy_data_descriptor>},
        {0x66, isA<data_broadcast_id_descriptor>},
        {0x6A, isA<ac3_descriptor>},
        {0x6F, isA<application_signalling_descriptor>},
        {0x83, isA<logical_channel_descriptor>},
    };
    // Indexed by the tag byte, so 256 entries cover every value.
    std::vector<bool> decodedByOwnClass(256, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << int{c.tag});
        // Length 0: each decoder must accept an empty body and still produce its class.
        HeapBytes bytes({c.tag, 0x00});
        const LoopResult r = decodeLoop(bytes, bytes.size());
        ASSERT_TRUE(r.list);
        EXPECT_EQ(r.list->descriptor_tag, c.tag);
        EXPECT_TRUE(c.check(r.list.get()));
        decodedByOwnClass[c.tag] = true;
    }
    // Tag 0xFF is left out because it ends the loop without producing a descriptor, as LoopShapes
    // shows.
    for (int tag = 0; tag < 0xFF; ++tag) {
        if (decodedByOwnClass[tag])
            continue;
        SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << tag);
        // A tag without a class must fall back to the raw form and keep its one body byte.
        HeapBytes bytes({static_cast<std::uint8_t>(tag), 0x01, 0x5A});
        const LoopResult r = decodeLoop(bytes, bytes.size());
        const auto* raw = dynamic_cast<const user_private_data_descriptor*>(r.list.get());
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->descriptor_tag, tag);
        EXPECT_EQ(raw->private_data_byte, Bytes{0x5A});
    }
}

// A section's worth of loops is short, but nothing else bounds a loop: decoding and destroying
// a very long one must not nest a stack frame per descriptor.
TEST(DescriptorLoopTest, VeryLongLoopIsDecodedAndFreedWithoutDeepRecursion)
{
    // Each descriptor is two bytes (tag 0x52, length 0), so the loop is 2,000,000 bytes. A decoder
    // or destructor that recursed once per node would need a million nested frames here.
    constexpr std::size_t kDescriptors = 1'000'000;
    Bytes loop;
    loop.reserve(2 * kDescriptors);
    for (std::size_t i = 0; i < kDescriptors; ++i) {
        loop.push_back(0x52);
        loop.push_back(0x00);
    }
    HeapBytes bytes(loop);
    LoopResult r = decodeLoop(bytes, bytes.size());
    std::size_t count = 0;
    // Counted with a flat loop so the test itself does not nest.
    for (const Descriptor* d = r.list.get(); d; d = d->next)
        ++count;
    EXPECT_EQ(count, kDescriptors);
    // Frees the chain explicitly inside the test body, so tearing down the million-node list is
    // part of this test.
    r.list.reset();
}

// ---------------------------------------------------------------------------------------------
// service_descriptor

TEST(DescriptorDecoderTest, ServiceDescriptorRoundTrip)
{
    // The service descriptor is built from these fields and decoded again; each field must come
    // back byte for byte.
    struct Case {
        const char* name;
        std::uint8_t type;
        Bytes provider;
        Bytes serviceName;
    };
    // Names are compared as bytes, so prefix bytes, bytes above 0x7F and embedded zeros must all
    // be kept, neither converted nor cut at a zero.
    const std::vector<Case> cases = {
        {"plain names", 0x01, textBytes("Test Provider"), textBytes("Test Service")},
        {"empty provider", 0x19, {}, textBytes("HD One")},
        {"empty name", 0x02, textBytes("P"), {}},
        {"character table prefix and high bytes kept", 0x01, {0x05, 'C', 0xE9}, {0x10, 0x00, 0x01, 'Z', 0xFF}},
        {"embedded zero kept", 0x0C, {'A', 0x00, 'B'}, {'N', 0x00}},
        {"longest descriptor", 0x16, Bytes(100, 'p'), Bytes(152, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes bytes(serviceDescriptorBytes(c.type, c.provider, c.serviceName));
        const LoopResult r = decodeLoop(bytes, bytes.size());
        const auto* d = only<service_descriptor>(r);
        ASSERT_NE(d, nullptr);
        // Two header bytes precede the body, so descriptor_length is the buffer size minus 2,
        // which is 255 for the longest case.
        EXPECT_EQ(d->descriptor_length, bytes.size() - 2);
        EXPECT_EQ(d->service_type, c.type);
        EXPECT_EQ(Bytes(d->service_provider_name.begin(), d->service_provider_name.end()), c.provider);
        EXPECT_EQ(d->service_provider_name_length, c.provider.size());
        EXPECT_EQ(Bytes(d->service_name.begin(), d->service_name.end()), c.serviceName);
        EXPECT_EQ(d->service_name_length, c.serviceName.size());
    }
}

TEST(DescriptorDecoderTest, ServiceDescriptorCutShortNeverReadsPastIt)
{
    // length is the descriptor_length the decoder must report after cutting, and the name fields
    // hold what fits inside it.
    struct Case {
        const char* name;
        Bytes loop;
        std::uint8_t length;
        std::uint8_t type;
        std::string provider;
        std::string serviceName;
        std::vector<std::uint8_t> tags;
    };
    // First case: the body has 10 bytes, holding type, provider length 3, "ABC" and name length
    // 0x10. Only 4 bytes remain, so the name is "Name" with length 4. The 0x52 descriptor after it
    // is still found, because the loop advances by descriptor_length and not by the inner lengths.
    const std::vector<Case> cases = {
        {"name length past the descriptor",
         {0x48, 0x0A, 0x01, 0x03, 'A', 'B', 'C', 0x10, 'N', 'a', 'm', 'e', 0x52, 0x01, 0x07},
         10, 0x01, "ABC", "Name", {0x48, 0x52}},
        {"provider length past the descriptor",
         {0x48, 0x04, 0x01, 0x09, 'A', 'B', 0x52, 0x01, 0x07},
         4, 0x01, "AB", "", {0x48, 0x52}},
        {"descriptor length past the loop", {0x48, 0x0A, 0x01, 0x02, 'P', 'Q', 0x03, 'X'}, 6, 0x01, "PQ", "X", {0x48}},
        {"name length byte missing", {0x48, 0x04, 0x02, 0x02, 'P', 'Q'}, 4, 0x02, "PQ", "", {0x48}},
        {"service type only", {0x48, 0x01, 0x19}, 1, 0x19, "", "", {0x48}},
        {"empty body", {0x48, 0x00}, 0, 0x00, "", "", {0x48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes bytes(c.loop);
        const LoopResult r = decodeLoop(bytes, bytes.size());
        EXPECT_EQ(tagsOf(r.list.get()), c.tags);
        const auto* d = dynamic_cast<const service_descriptor*>(r.list.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->descriptor_length, c.length);
        EXPECT_EQ(d->service_type, c.type);
        EXPECT_EQ(d->service_provider_name, c.provider);
        EXPECT_EQ(d->service_provider_name_length, c.provider.size());
        EXPECT_EQ(d->service_name, c.serviceName);
        EXPECT_EQ(d->service_name_length, c.serviceName.size());
        // Every case must consume the whole buffer, whether the inner lengths claim less or more.
        EXPECT_EQ(r.consumed, bytes.size());
    }
}

// Every tag, every body length and bodies that claim the most of every inner length and flag:
// the decoders must stay inside the descriptor. The loop is cut two ways: by descriptor_length and
// by the end of the loop (descriptor_length 255 in a shorter loop).
TEST(DescriptorDecoderTest, EveryTagCutAtEveryLengthStaysInsideTheDescriptor)
{
    // Body lengths walked per tag; the test runs n from 0 up to this many bytes.
    constexpr std::size_t kMaxBody = 48;
    // All-ones bodies set every flag and make every inner length as large as it can be, all-zero
    // bodies clear them, and 0x01 bodies give small lengths that land on item boundaries.
    std::vector<Bytes> bodies = {Bytes(kMaxBody, 0xFF), Bytes(kMaxBody, 0x00), Bytes(kMaxBody, 0x01)};
    Bytes mixed(kMaxBody);
    // A fixed-seed linear congruential step gives the same mixed body on every run. The top byte
    // of the state is taken because its bits vary the most.
    std::uint32_t seed = 0x2545F491;
    for (auto& b : mixed) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    bodies.push_back(mixed);

    // 0xFF is skipped because it ends the loop rather than forming a descriptor.
    for (int tag = 0; tag < 0xFF; ++tag) {
        for (const Bytes& body : bodies) {
            for (std::size_t n = 0; n <= kMaxBody; ++n) {
                for (const bool cutByLoop : {false, true}) {
                    // With cutByLoop the length byte claims 255 but only n body bytes are
                    // allocated, so the end of the loop does the cutting. Otherwise
                    // descriptor_length itself is n.
                    const std::uint8_t lengthByte = cutByLoop ? 0xFF : static_cast<std::uint8_t>(n);
                    // Only 2 + n of the 50 built bytes are copied, so the heap buffer ends exactly
                    // where the descriptor does.
                    HeapBytes bytes(Bytes{static_cast<std::uint8_t>(tag), lengthByte} + body, 2 + n);
                    const LoopResult r = decodeLoop(bytes, bytes.size());
                    ASSERT_TRUE(r.list) << "tag " << tag << " length " << n;
                    EXPECT_EQ(r.list->descriptor_tag, tag);
                    // Both ways of cutting must report the body length that actually fits.
                    EXPECT_EQ(r.list->descriptor_length, n);
                    EXPECT_EQ(r.list->next, nullptr);
                    EXPECT_EQ(r.consumed, 2 + n);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Descriptors with item lists and inner lengths

TEST(DescriptorDecoderTest, LanguageEntriesStopAtTheLastWholeOne)
{
    // Length 11 holds two whole four-byte entries (8 bytes) and three bytes of a third. The
    // partial "fra" must be dropped, not completed with an audio_type read from beyond the
    // descriptor.
    HeapBytes bytes({0x0A, 0x0B, 'e', 'n', 'g', 0x00, 'd', 'e', 'u', 0x03, 'f', 'r', 'a'});
    const LoopResult dLoop = decodeLoop(bytes, bytes.size());
    const auto* d = only<ISO_639_language_descriptor>(dLoop);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(countItems(d->items), 2u);
    EXPECT_STREQ(d->items->ISO_639_language_code, "eng");
    EXPECT_STREQ(d->items->next->ISO_639_language_code, "deu");
    EXPECT_EQ(d->items->next->audio_type, 3);
}

// Counts the items of the member list when d is a T. A wrong class gives 999, which no case
// expects, so it fails the count check.
template <typename T, typename Item>
std::size_t itemsIn(const Descriptor* d, std::unique_ptr<Item> T::*list)
{
    const auto* typed = dynamic_cast<const T*>(d);
    return typed ? countItems(typed->*list) : 999;
}

TEST(DescriptorDecoderTest, ItemListsHoldOnlyWholeItems)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t (*count)(const Descriptor*);
        std::size_t expected;
    };
    // Each body ends partway into an item. Service list: 8 bytes of 3-byte entries give 2 whole
    // ones and a 2-byte tail. Country availability: a flag byte and then 7 bytes give 2 codes.
    // Content: 5 bytes of 2-byte entries give 2. In the multilingual case the second entry loses
    // its service name length byte, so only the first counts. The vbi case counts 3 services
    // because the third starts inside the descriptor, even though its length runs past it.
    const std::vector<Case> cases = {
        {"service list", {0x41, 0x08, 0x00, 0x01, 0x01, 0x01, 0x02, 0x19, 0xAA, 0xBB},
         [](const Descriptor* d) { return itemsIn(d, &service_list_descriptor::items); }, 2},
        {"country availability", {0x49, 0x08, 0x80, 'D', 'E', 'U', 'A', 'U', 'T', 'F'},
         [](const Descriptor* d) { return itemsIn(d, &country_availability_descriptor::items); }, 2},
        {"content", {0x54, 0x05, 0x12, 0x00, 0x34, 0xFF, 0x56},
         [](const Descriptor* d) { return itemsIn(d, &content_descriptor::items); }, 2},
        {"parental rating", {0x55, 0x06, 'D', 'E', 'U', 0x0C, 'F', 'R'},
         [](const Descriptor* d) { return itemsIn(d, &parental_rating_descriptor::items); }, 1},
        {"teletext", {0x56, 0x0C, 'e', 'n', 'g', 0x09, 0x88, 'd', 'e', 'u', 0x11, 0x00, 'x', 'x'},
         [](const Descriptor* d) { return itemsIn(d, &teletext_descriptor::items); }, 2},
        {"local time offset", Bytes{0x58, 0x0E} + Bytes(14, 0x11),
         [](const Descriptor* d) { return itemsIn(d, &local_time_offset_descriptor::items); }, 1},
        {"frequency list", Bytes{0x62, 0x0A, 0x03} + Bytes(9, 0x22),
         [](const Descriptor* d) { return itemsIn(d, &frequency_list_descriptor::items); }, 2},
        {"application signalling", Bytes{0x6F, 0x07} + Bytes(7, 0x33),
         [](const Descriptor* d) { return itemsIn(d, &application_signalling_descriptor::items); }, 2},
        {"logical channel", Bytes{0x83, 0x09} + Bytes(9, 0x44),
         [](const Descriptor* d) { return itemsIn(d, &logical_channel_descriptor::items); }, 2},
        {"multilingual service name", {0x5D, 0x0B, 'e', 'n', 'g', 0x01, 'P', 0x01, 'S', 'd', 'e', 'u', 0x00},
         [](const Descriptor* d) { return itemsIn(d, &multilingual_service_name_descriptor::items); }, 1},
        {"vbi data services", {0x45, 0x09, 0x01, 0x02, 0x25, 0x36, 0x03, 0x01, 0xAA, 0x04, 0x05},
         [](const Descriptor* d) { return itemsIn(d, &vbi_data_descriptor::services); }, 3},
        {"empty language list", {0x0A, 0x03, 'e', 'n', 'g'},
         [](const Descriptor* d) { return itemsIn(d, &ISO_639_language_descriptor::items); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes bytes(c.bytes);
        const LoopResult r = decodeLoop(bytes, bytes.size());
        ASSERT_TRUE(r.list);
        EXPECT_EQ(c.count(r.list.get()), c.expected);
        // Consumption still covers the whole descriptor, including the dropped partial item.
        EXPECT_EQ(r.consumed, bytes.size());
    }
}

TEST(DescriptorDecoderTest, TeletextAndLogicalChannelFields)
{
    // Two descriptors in one loop; the second is reached through the first one's next pointer.
    HeapBytes bytes({0x56, 0x05, 'e', 'n', 'g', 0x11, 0x88,  //
                     0x83, 0x08, 0x00, 0x65, 0xFC, 0x07, 0x12, 0x34, 0x7C, 0x01});
    const LoopResult r = decodeLoop(bytes, bytes.size());
    const auto* ttx = dynamic_cast<const teletext_descriptor*>(r.list.get());
    ASSERT_NE(ttx, nullptr);
    ASSERT_NE(ttx->items, nullptr);
    EXPECT_STREQ(ttx->items->ISO_639_language_code, "eng");
    // Byte 0x11 splits into teletext_type 0x11 >> 3 = 2 and magazine number 0x11 & 7 = 1.
    EXPECT_EQ(ttx->items->teletext_type, 0x02);
    EXPECT_EQ(ttx->items->teletext_magazine_number, 0x01);
    EXPECT_EQ(ttx->items->teletext_page_number, 0x88);

    const auto* lcn = dynamic_cast<const logical_channel_descriptor*>(ttx->next);
    ASSERT_NE(lcn, nullptr);
    ASSERT_EQ(countItems(lcn->items), 2u);
    EXPECT_EQ(lcn->items->service_id, 0x0065);
    // In 0xFC07 the top bit gives visible_service_flag 1 and the low ten bits give
    // logical_channel_number 7. In 0x7C01 they give flag 0 and number 1.
    EXPECT_EQ(lcn->items->visible_service_flag, 1);
    EXPECT_EQ(lcn->items->logical_channel_number, 7);
    EXPECT_EQ(lcn->items->next->service_id, 0x1234);
    EXPECT_EQ(lcn->items->next->visible_service_flag, 0);
    EXPECT_EQ(lcn->items->next->logical_channel_number, 0x001);
}

TEST(DescriptorDecoderTest, LocalTimeOffsetFields)
{
    // DEU region 0, +01:00, change on MJD 0xC079 at 01:00:00 to +02:00.
    HeapBytes bytes({0x58, 0x0D, 'D', 'E', 'U', 0x02, 0x01, 0x00, 0xC0, 0x79, 0x01, 0x00, 0x00, 0x02, 0x00});
    const LoopResult dLoop = decodeLoop(bytes, bytes.size());
    const auto* d = only<local_time_offset_descriptor>(dLoop);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->items, nullptr);
    const auto& item = *d->items;
    EXPECT_STREQ(item.country_code, "DEU");
    // Byte 0x02 splits into region id 0x02 >> 2 = 0 and polarity in the lowest bit, which is 0.
    EXPECT_EQ(item.country_region_id, 0);
    EXPECT_EQ(item.local_time_offset_polarity, 0);
    EXPECT_EQ(item.local_time_offset, 0x0100);
    // The MJD and the three time bytes are kept together as one 40-bit value: 0xC079 followed by
    // 0x010000.
    EXPECT_EQ(item.time_of_change, 0xC079010000ull);
    EXPECT_EQ(item.next_time_offset, 0x0200);
}

TEST(DescriptorDecoderTest, InnerLengthsAreCutToTheDescriptor)
{
    // extended_event: length_of_items claims 0x40 bytes; the second item and the event text are
    // cut where the descriptor ends.
    HeapBytes ext({0x4E, 0x0E, 0x12, 'e', 'n', 'g', 0x40, 0x02, 'D', 'i', 0x03, 'A', 'c', 't', 0x09, 'x'});
    const LoopResult eLoop = decodeLoop(ext, ext.size());
    const auto* e = only<extended_event_descriptor>(eLoop);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->descriptor_number, 1);
    EXPECT_EQ(e->last_descriptor_number, 2);
    // length_of_items claims 0x40, but the descriptor leaves 14 - 1 - 3 - 1 = 9 bytes, so 9 is
    // stored.
    EXPECT_EQ(e->length_of_items, 9);
    ASSERT_EQ(countItems(e->items), 2u);
    EXPECT_EQ(e->items->item_description, "Di");
    EXPECT_EQ(e->items->item, "Act");
    // The first item takes description length 2 with "Di" and item length 3 with "Act": 6 of the 9
    // bytes.
    EXPECT_EQ(e->items->item_length, 3);
    // The last three bytes give description length 9, cut to the single 'x'. No room is left for
    // an item or a text length byte.
    EXPECT_EQ(e->items->next->item_description, "x");
    EXPECT_EQ(e->items->next->item_description_length, 1);
    EXPECT_EQ(e->items->next->item, "");
    EXPECT_EQ(e->text, "");

    // short_event: the event name claims more than is there; the text length byte is missing.
    HeapBytes shortEvent({0x4D, 0x07, 'd', 'e', 'u', 0x30, 'N', 'e', 'w'});
    const LoopResult sLoop = decodeLoop(shortEvent, shortEvent.size());
    const auto* s = only<short_event_descriptor>(sLoop);
    ASSERT_NE(s, nullptr);
    // 0x30 claims 48 name bytes, but after "deu" and the length byte only 3 of the 7 body bytes
    // remain.
    EXPECT_EQ(s->event_name, "New");
    EXPECT_EQ(s->event_name_length, 3);
    EXPECT_EQ(s->text, "");

    // vbi_data: the second service's length runs past the descriptor.
    HeapBytes vbi({0x45, 0x06, 0x01, 0x01, 0x35, 0x02, 0x08, 0x2A});
    const LoopResult vLoop = decodeLoop(vbi, vbi.size());
    const auto* v = only<vbi_data_descriptor>(vLoop);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->services, nullptr);
    EXPECT_EQ(v->services->data_service_id, 1);
    ASSERT_NE(v->services->items, nullptr);
    // In 0x35, field_parity is bit 5 (1) and line_offset is the low five bits, 0x15. In the same
    // way 0x2A gives line_offset 0x0A.
    EXPECT_EQ(v->services->items->field_parity, 1);
    EXPECT_EQ(v->services->items->line_offset, 0x15);
    ASSERT_NE(v->services->next, nullptr);
    // The second service claims 8 bytes but only one remains, so its stored length is 1.
    EXPECT_EQ(v->services->next->data_service_descriptor_length, 1);
    ASSERT_EQ(countItems(v->services->next->items), 1u);
    EXPECT_EQ(v->services->next->items->line_offset, 0x0A);

    // data_broadcast: selector_length past the end takes what is left; nothing follows.
    HeapBytes broadcast({0x64, 0x05, 0x01, 0x23, 0x07, 0x20, 0xEE});
    const LoopResult bLoop = decodeLoop(broadcast, broadcast.size());
    const auto* b = only<data_broadcast_descriptor>(bLoop);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data_broadcast_id, 0x0123);
    EXPECT_EQ(b->component_tag, 0x07);
    // selector_length 0x20 after the id and the tag leaves one byte, 0xEE, so the selector is that
    // byte with length 1. No bytes remain for a language code, so it stays empty.
    EXPECT_EQ(b->selector_byte, Bytes{0xEE});
    EXPECT_EQ(b->selector_length, 1);
    EXPECT_STREQ(b->ISO_639_language_code, "");
}

TEST(DescriptorDecoderTest, ConditionalFieldsFollowTheirFlags)
{
    // linkage_type 0x08, hand_over_type 1, origin_type 0: network_id and initial_service_id.
    HeapBytes linkage({0x4A, 0x0D, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x08, 0x10, 0x12, 0x34, 0x56, 0x78, 0x9A});
    const LoopResult lLoop = decodeLoop(linkage, linkage.size());
    const auto* l = only<linkage_descriptor>(lLoop);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->transport_stream_id, 1);
    EXPECT_EQ(l->original_network_id, 2);
    EXPECT_EQ(l->service_id, 3);
    // Byte 0x10 holds hand_over_type in its top four bits (1) and origin_type in its lowest bit
    // (0). With origin_type 0, initial_service_id is read after network_id, and the last byte
    // becomes private data.
    EXPECT_EQ(l->hand_over_type, 1);
    EXPECT_EQ(l->origin_type, 0);
    EXPECT_EQ(l->network_id, 0x1234);
    EXPECT_EQ(l->initial_service_id, 0x5678);
    EXPECT_EQ(l->private_data_byte, Bytes{0x9A});

    // AC-3 with bsid and asvc only.
    HeapBytes ac3({0x6A, 0x04, 0x50, 0x08, 0x03, 0xEE});
    const LoopResult aLoop = decodeLoop(ac3, ac3.size());
    const auto* a = only<ac3_descriptor>(aLoop);
    ASSERT_NE(a, nullptr);
    // The flag byte 0x50 (0101 0000) clears component_type, sets bsid, clears mainid and sets
    // asvc. So the next two bytes are bsid and asvc, and the rest is additional info.
    EXPECT_EQ(a->component_type_flag, 0);
    EXPECT_EQ(a->bsid_flag, 1);
    EXPECT_EQ(a->mainid_flag, 0);
    EXPECT_EQ(a->asvc_flag, 1);
    EXPECT_EQ(a->bsid, 0x08);
    EXPECT_EQ(a->asvc, 0x03);
    EXPECT_EQ(a->additional_info_byte, Bytes{0xEE});

    // video_stream with MPEG_1_only_flag set carries no profile byte.
    HeapBytes video({0x02, 0x03, 0x9C, 0x48, 0x80});
    const LoopResult vLoop = decodeLoop(video, video.size());
    const auto* v = only<video_stream_descriptor>(vLoop);
    ASSERT_NE(v, nullptr);
    // 0x9C (1001 1100) gives multiple_frame_rate 1, frame_rate_code 0011 and MPEG_1_only 1. With
    // that flag set, the last two bytes are not read as profile or chroma fields.
    EXPECT_EQ(v->multiple_frame_rate_flag, 1);
    EXPECT_EQ(v->frame_rate_code, 3);
    EXPECT_EQ(v->MPEG_1_only_flag, 1);
    EXPECT_EQ(v->profile_and_level_indication, 0);

    // 0x18 clears MPEG_1_only, so 0x48 is the profile byte, and the top two bits of 0x40 give
    // chroma_format 1.
    HeapBytes video2({0x02, 0x03, 0x18, 0x48, 0x40});
    const LoopResult v2Loop = decodeLoop(video2, video2.size());
    const auto* v2 = only<video_stream_descriptor>(v2Loop);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2->MPEG_1_only_flag, 0);
    EXPECT_EQ(v2->profile_and_level_indication, 0x48);
    EXPECT_EQ(v2->chroma_format, 1);
}

TEST(DescriptorDecoderTest, DecodedTextsDoNotPointIntoThePacket)
{
    HeapBytes bytes(serviceDescriptorBytes(0x01, textBytes("Prov"), textBytes("Name")));
    const LoopResult r = decodeLoop(bytes, bytes.size());
    // Overwrites the whole packet after decoding. The names must survive, which shows the decoder
    // copied them out.
    std::fill(bytes.data(), bytes.data() + bytes.size(), 0xEE);
    const auto* d = only<service_descriptor>(r);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->service_provider_name, "Prov");
    EXPECT_EQ(d->service_name, "Name");
}

// ---------------------------------------------------------------------------------------------
// PES headers

// Test-side encoding of a PTS/DTS field: prefix, value bits and all three marker bits.
Bytes timestampBytes(std::uint8_t prefix, std::uint64_t v)
{
    // Byte 0 holds the prefix in its top nibble, value bits 32..30 and a marker. Then come bits
    // 29..22, bits 21..15 plus a marker, bits 14..7, and bits 6..0 plus a marker. Prefix 2 with
    // 90000 (0x15F90) gives 0x21 0x00 0x05 0xBF 0x21, the bytes KnownFieldEncodings expects.
    return {static_cast<std::uint8_t>((prefix << 4) | (((v >> 30) & 0x07) << 1) | 1),
            static_cast<std::uint8_t>(v >> 22), static_cast<std::uint8_t>((((v >> 15) & 0x7F) << 1) | 1),
            static_cast<std::uint8_t>(v >> 7), static_cast<std::uint8_t>(((v & 0x7F) << 1) | 1)};
}

// A 14-byte PES header: start code prefix, stream id, packet length 0, flag byte 0x80, PTS-only
// flags and header data length 5, then the PTS at offset 9.
Bytes pesWithPts(std::uint8_t streamId, std::uint64_t pts)
{
    return Bytes{0x00, 0x00, 0x01, streamId, 0x00, 0x00, 0x80, 0x80, 0x05} + timestampBytes(2, pts);
}

// found is what searchMpegHeader returned, header is what it decoded, and consumed is how far the
// reader got.
struct SearchResult {
    bool found = false;
    mpeg_pes_header header;
    std::size_t consumed = 0;
};

// Searches from the start of the buffer. The header keeps pointers into the buffer, so the buffer
// must outlive the result.
SearchResult search(HeapBytes& buffer)
{
    ByteReader reader = buffer.reader();
    SearchResult r;
    r.found = searchMpegHeader(reader, r.header);
    r.consumed = reader.offset();
    return r;
}

TEST(PesHeaderTest, PtsAndDtsFieldsPointIntoThePacket)
{
    constexpr std::uint64_t kPts = 0x123456789;
    constexpr std::uint64_t kDts = 0x0FEDCBA98;
    // Header data length 10 covers the PTS (prefix 3) at offset 9 and the DTS (prefix 1) at offset
    // 14. A sequence header start code follows them.
    HeapBytes bytes(Bytes{0x00, 0x00, 0x01, 0xE0, 0x12, 0x34, 0x84, 0xC0, 0x0A} + timestampBytes(3, kPts) +
                    timestampBytes(1, kDts) + Bytes{0x00, 0x00, 0x01, 0xB3, 0x11});
    const SearchResult r = search(bytes);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.header.start_code, 0x000001E0u);
    EXPECT_EQ(r.header.stream_id, 0xE0);
    EXPECT_EQ(r.header.PES_packet_length, 0x1234);
    ASSERT_TRUE(r.header.extension);
    const auto& ext = *r.header.extension;
    // 0x84 gives marker bits 10 (2) and data_alignment_indicator from bit 2; 0xC0 gives
    // PTS_DTS_flags 3.
    EXPECT_EQ(ext.marker_bits, 2);
    EXPECT_EQ(ext.data_alignment_indicator, 1);
    EXPECT_EQ(ext.PTS_DTS_flags, 3);
    EXPECT_EQ(ext.PES_header_data_length, 10);
    ASSERT_TRUE(ext.pts);
    ASSERT_TRUE(ext.dts);
    // The field members point at the five encoded bytes inside the packet itself, which is what
    // lets writePesTimestamp rewrite them in place.
    EXPECT_EQ(ext.pts->field, bytes.data() + 9);
    EXPECT_EQ(ext.dts->field, bytes.data() + 14);
    EXPECT_EQ(ext.pts->value, kPts);
    EXPECT_EQ(ext.dts->value, kDts);
    EXPECT_EQ(ext.pts->prefix, 3);
    EXPECT_EQ(ext.dts->prefix, 1);
    // All three marker bits set by timestampBytes, packed as 7.
    EXPECT_EQ(ext.pts->marker_bits, 7);
    EXPECT_EQ(ext.pts->bits32_30, kPts >> 30);
    EXPECT_EQ(ext.pts->bits29_15, (kPts >> 15) & 0x7FFF);
    EXPECT_EQ(ext.pts->bits14_0, kPts & 0x7FFF);
    // The video sequence header after the PES header ends the chain.
    EXPECT_EQ(r.header.following, nullptr);
}

TEST(PesHeaderTest, StartCodeSearch)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool found;
        std::uint8_t streamId;
        bool optionalHeader;
        int ptsOffset;  // -1: no PTS
    };
    // Bytes after the header, showing that trailing payload does not change what is found.
    const Bytes tail{0xAA, 0xBB};
    // ptsOffset counts from the buffer start: the 9 fixed header bytes plus whatever comes before
    // the start code, so two garbage bytes give 11 and a four-byte start code ahead gives 13. A
    // video start code met first ends the search with nothing found, even though a PES header
    // follows. Pack header, program stream map and 0xF0 are passed over, while padding and private
    // stream 2 are found without an optional header. A data length of 4 is too short for the five
    // PTS bytes.
    const std::vector<Case> cases = {
        {"sequence header", Bytes{0x00, 0x00, 0x01, 0xB3, 0x14, 0x00} + pesWithPts(0xE0, 1), false, 0, false, -1},
        {"picture start code", Bytes{0x00, 0x00, 0x01, 0x00} + pesWithPts(0xE0, 1), false, 0, false, -1},
        {"slice start code", Bytes{0x00, 0x00, 0x01, 0xAF} + pesWithPts(0xE0, 1), false, 0, false, -1},
        {"group of pictures", Bytes{0x00, 0x00, 0x01, 0xB8} + pesWithPts(0xE0, 1), false, 0, false, -1},
        {"two garbage bytes first", Bytes{0x47, 0x11} + pesWithPts(0xC0, 90000), true, 0xC0, true, 11},
        {"zero run before the prefix", Bytes{0x00, 0x00} + pesWithPts(0xE0, 5), true, 0xE0, true, 11},
        {"pack header is passed over", Bytes{0x00, 0x00, 0x01, 0xBA} + pesWithPts(0xE0, 5), true, 0xE0, true, 13},
        {"program stream map is passed over", Bytes{0x00, 0x00, 0x01, 0xBC} + pesWithPts(0xBD, 5), true, 0xBD,
         true, 13},
        {"0xF0 stream is passed over", Bytes{0x00, 0x00, 0x01, 0xF0} + pesWithPts(0xEF, 5), true, 0xEF, true, 13},
        {"padding stream has no optional header", Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, 0x08, 0x80, 0x80, 0x05} +
                                                      timestampBytes(2, 1), true, 0xBE, false, -1},
        {"private stream 2 has no optional header", Bytes{0x00, 0x00, 0x01, 0xBF, 0x00, 0x08, 0x80, 0x80, 0x05} +
                                                        timestampBytes(2, 1), true, 0xBF, false, -1},
        {"private stream 1 has one", pesWithPts(0xBD, 7) + tail, true, 0xBD, true, 9},
        {"PTS beyond PES_header_data_length", Bytes{0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x80, 0x80, 0x04} +
                                                  timestampBytes(2, 1), true, 0xC0, true, -1},
        {"start code and stream id only", {0x00, 0x00, 0x01, 0xE0}, true, 0xE0, false, -1},
        {"cut in the flag bytes", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80}, true, 0xE0, false, -1},
        {"prefix without code byte", {0x47, 0x00, 0x00, 0x01}, false, 0, false, -1},
        {"no start code", {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0xE0}, false, 0, false, -1},
        {"empty payload", {}, false, 0, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes bytes(c.bytes);
        const SearchResult r = search(bytes);
        // ASSERT rather than EXPECT, so the fields below are never read from a header that was not
        // found.
        ASSERT_EQ(r.found, c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(r.header.stream_id, c.streamId);
        EXPECT_EQ(r.header.extension.has_value(), c.optionalHeader);
        // The nested optional is read only when the extension exists; otherwise an empty PTS
        // stands in.
        const auto& pts = r.header.extension ? r.header.extension->pts : std::nullopt;
        if (c.ptsOffset < 0) {
            EXPECT_FALSE(pts);
        } else {
            ASSERT_TRUE(pts);
            EXPECT_EQ(pts->field, bytes.data() + c.ptsOffset);
        }
    }
}

TEST(PesHeaderTest, FurtherHeadersInThePayloadAreChained)
{
    // Two 14-byte PES headers with two payload bytes between them, then a bare prefix.
    HeapBytes bytes(pesWithPts(0xE0, 100) + Bytes{0x12, 0x00} + pesWithPts(0xC0, 200) + Bytes{0x00, 0x00, 0x01});
    const SearchResult r = search(bytes);
    ASSERT_TRUE(r.found);
    ASSERT_NE(r.header.following, nullptr);
    const mpeg_pes_header& second = *r.header.following;
    EXPECT_EQ(second.stream_id, 0xC0);
    ASSERT_TRUE(second.extension && second.extension->pts);
    // The second header starts at 14 + 2, and its PTS lies 9 bytes further in.
    EXPECT_EQ(second.extension->pts->field, bytes.data() + 14 + 2 + 9);
    EXPECT_EQ(second.extension->pts->value, 200u);
    // Three bytes of a prefix are not a start code.
    EXPECT_EQ(second.following, nullptr);
    // The reader ends after the last decoded header.
    EXPECT_EQ(r.consumed, 14u + 2 + 14);
}

// A header carrying every optional field, in flag order, followed by elementary video.
struct FullHeader {
    // Bytes in flag order: fixed header, PTS, DTS, ESCR, ES rate, trick mode, copy info, CRC,
    // extension flags, private data, pack header field, sequence counter, P-STD and extension 2,
    // then a sequence header start code.
    Bytes bytes;
    // Where each optional field ends: it may be decoded only when the payload reaches this far.
    std::size_t ptsEnd = 14, dtsEnd = 19, escrEnd = 25, esRateEnd = 28, trickEnd = 29, copyEnd = 30, crcEnd = 32,
                extensionFlagsEnd = 33, privateDataEnd = 49, sequenceCounterEnd = 54, pStdEnd = 56, extension2End = 58;
};

FullHeader fullHeader()
{
    // The End offsets keep their defaults and must match the sizes appended here. For example, the
    // PTS ends at 9 + 5 = 14 and the 16 private bytes end at 33 + 16 = 49. The pack header field
    // (1 + 2 bytes) runs to 52 and has no End of its own.
    FullHeader h;
    const Bytes escr{0x66, 0x34, 0x57, 0x3C, 0x4F, 0x4B};  // base 0x123456789, extension 0x1A5
    Bytes privateData(16);
    for (std::size_t i = 0; i < privateData.size(); ++i)
        privateData[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Header data length 49 = 58 - 9 spans from the end of the fixed bytes to the end of extension
    // 2. 0xFF sets all eight PES flags.
    h.bytes = Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x85, 0xFF, 49} + timestampBytes(3, 0x1FFFFFFFF) +
              timestampBytes(1, 0x100000000) + escr +
              Bytes{0x80, 0x01, 0x01,  // ES_rate marker, 0x000080, marker
                    0x6A,              // trick mode control 3, data 0x0A
                    0xA5,              // additional_copy_info 0x25
                    0xBE, 0xEF,        // previous_PES_packet_CRC
                    0xF1} +            // all extension flags
              privateData +
              Bytes{0x02, 0xAB, 0xCD,  // pack header field of two bytes
                    0x85, 0xC7,        // sequence counter 5, MPEG-1 identifier 1, stuff length 7
                    0x67, 0xFF,        // P-STD scale 1, size 0x7FF
                    0x81, 0x12} +      // extension 2: length 1, stream_id_extension 0x12
              Bytes{0x00, 0x00, 0x01, 0xB3, 0x16, 0x00};
    return h;
}

TEST(PesHeaderTest, EveryOptionalFieldIsDecoded)
{
    HeapBytes bytes(fullHeader().bytes);
    const SearchResult r = search(bytes);
    ASSERT_TRUE(r.found);
    ASSERT_TRUE(r.header.extension);
    const auto& ext = *r.header.extension;
    // Every optional part must be present, since every flag is set and the data length covers them
    // all.
    ASSERT_TRUE(ext.pts && ext.dts && ext.escr && ext.es_rate && ext.dsm_trick_mode && ext.additional_copy_info &&
                ext.pes_crc && ext.pes_extension);
    EXPECT_EQ(ext.pts->value, 0x1FFFFFFFFu);
    EXPECT_EQ(ext.dts->value, 0x100000000u);
    EXPECT_EQ(ext.escr->ESCR_base, 0x123456789u);
    EXPECT_EQ(ext.escr->ESCR_extension, 0x1A5);
    EXPECT_EQ(ext.es_rate->ES_rate, 0x80u);
    EXPECT_EQ(ext.dsm_trick_mode->trick_mode_control, 3);
    EXPECT_EQ(ext.dsm_trick_mode->trick_mode_data, 0x0A);
    EXPECT_EQ(ext.additional_copy_info->additional_copy_info, 0x25);
    EXPECT_EQ(ext.pes_crc->previous_PES_packet_CRC, 0xBEEF);
    const auto& pe = *ext.pes_extension;
    ASSERT_TRUE(pe.PES_private_data);
    // The 16 private bytes run from 0xA0 to 0xAF.
    EXPECT_EQ((*pe.PES_private_data)[0], 0xA0);
    EXPECT_EQ((*pe.PES_private_data)[15], 0xAF);
    EXPECT_EQ(pe.pack_field_length, 2);
    ASSERT_TRUE(pe.program_packet_sequence_counter);
    EXPECT_EQ(pe.program_packet_sequence_counter->program_packet_sequence_counter, 5);
    EXPECT_EQ(pe.program_packet_sequence_counter->MPEG1_MPEG2_identifier, 1);
    EXPECT_EQ(pe.program_packet_sequence_counter->original_stuff_length, 7);
    ASSERT_TRUE(pe.p_std_buffer);
    EXPECT_EQ(pe.p_std_buffer->P_STD_buffer_scale, 1);
    EXPECT_EQ(pe.p_std_buffer->P_STD_buffer_size, 0x7FF);
    ASSERT_TRUE(pe.pes_extension_2);
    EXPECT_EQ(pe.pes_extension_2->PES_extension_field_length, 1);
    EXPECT_EQ(pe.pes_extension_2->stream_id_extension_flag, 0);
    EXPECT_EQ(pe.pes_extension_2->stream_id_extension, 0x12);
    // The trailing sequence header start code is not chained as a further PES header.
    EXPECT_EQ(r.header.following, nullptr);
}

// The header cut at every length, as at the end of a packet: every field that is decoded lies
// wholly inside the bytes given, every field that fits is decoded, and no byte past the cut is read.
TEST(PesHeaderTest, HeaderCutAtEveryLengthStaysInside)
{
    const FullHeader full = fullHeader();
    // The cut runs from 0 up to all 64 bytes: 58 header bytes plus the six-byte sequence header.
    for (std::size_t cut = 0; cut <= full.bytes.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        HeapBytes bytes(full.bytes, cut);
        const SearchResult r = search(bytes);
        // Four bytes hold the start code prefix and the stream id, which is enough to report a
        // header.
        ASSERT_EQ(r.found, cut >= 4);
        EXPECT_LE(r.consumed, cut);
        if (!r.found)
            continue;
        EXPECT_EQ(r.header.stream_id, 0xE0);
        // The optional header is reported only once its three fixed bytes are complete at offset
        // 9.
        EXPECT_EQ(r.header.extension.has_value(), cut >= 9);
        if (!r.header.extension)
            continue;
        const auto& ext = *r.header.extension;
        // A timestamp counts as inside when all five of its bytes lie in [data, data + cut).
        const auto inside = [&](const std::uint8_t* field) {
            return field >= bytes.data() && field + 5 <= bytes.data() + cut;
        };
        // Each field appears exactly when its End is reached. One byte short, it must be absent
        // rather than half decoded.
        EXPECT_EQ(ext.pts.has_value(), cut >= full.ptsEnd);
        EXPECT_EQ(ext.dts.has_value(), cut >= full.dtsEnd);
        if (ext.pts) {
            EXPECT_TRUE(inside(ext.pts->field));
        }
        if (ext.dts) {
            EXPECT_TRUE(inside(ext.dts->field));
        }
        EXPECT_EQ(ext.escr.has_value(), cut >= full.escrEnd);
        EXPECT_EQ(ext.es_rate.has_value(), cut >= full.esRateEnd);
        EXPECT_EQ(ext.dsm_trick_mode.has_value(), cut >= full.trickEnd);
        EXPECT_EQ(ext.additional_copy_info.has_value(), cut >= full.copyEnd);
        EXPECT_EQ(ext.pes_crc.has_value(), cut >= full.crcEnd);
        EXPECT_EQ(ext.pes_extension.has_value(), cut >= full.extensionFlagsEnd);
        if (ext.pes_extension) {
            const auto& pe = *ext.pes_extension;
            EXPECT_EQ(pe.PES_private_data.has_value(), cut >= full.privateDataEnd);
            EXPECT_EQ(pe.program_packet_sequence_counter.has_value(), cut >= full.sequenceCounterEnd);
            EXPECT_EQ(pe.p_std_buffer.has_value(), cut >= full.pStdEnd);
            EXPECT_EQ(pe.pes_extension_2.has_value(), cut >= full.extension2End);
        }
        EXPECT_EQ(r.header.following, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// PTS/DTS rewriting

TEST(PesTimestampTest, KnownFieldEncodings)
{
    struct Case {
        std::uint64_t value;
        Bytes before;
        Bytes after;
    };
    // Each case writes value over the before bytes. The prefix nibble and the marker bits come
    // from the bytes already there, and only the value bits change. With value 0, all-ones bytes
    // keep prefix 1 and their markers, giving 0x11 0x00 0x01 0x00 0x01. Markers that are zero stay
    // zero, so an all-ones value gives 0x2E 0xFF 0xFE 0xFF 0xFE.
    const std::vector<Case> cases = {
        // One second with the PTS-only prefix, as muxers write it.
        {90000, {0x21, 0x00, 0x01, 0x00, 0x01}, {0x21, 0x00, 0x05, 0xBF, 0x21}},
        {0x1FFFFFFFF, {0x31, 0x00, 0x01, 0x00, 0x01}, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF}, {0x11, 0x00, 0x01, 0x00, 0x01}},
        // Marker bits that a broken muxer left at zero stay zero.
        {0x1FFFFFFFF, {0x20, 0x00, 0x00, 0x00, 0x00}, {0x2E, 0xFF, 0xFE, 0xFF, 0xFE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes field = c.before;
        writePesTimestamp(field.data(), c.value);
        EXPECT_EQ(field, c.after);
    }
}

TEST(PesTimestampTest, RoundTripThroughTheDecoderWrapsAt2To33)
{
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 33;
    // Values at or above 2^33 keep only their low 33 bits: kWrap gives 0, kWrap + 5 gives 5, and
    // all-ones gives kWrap - 1. 0x7FFF and 0x8000 straddle the split between the low 15-bit part
    // and the next part.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 0},
        {1, 1},
        {0x7FFF, 0x7FFF},
        {0x8000, 0x8000},
        {0x40000000, 0x40000000},
        {0x123456789, 0x123456789},
        {kWrap - 1, kWrap - 1},
        {kWrap, 0},
        {kWrap + 5, 5},
        {~std::uint64_t{0}, kWrap - 1},
    };
    // PTS at bytes 9..13 and DTS at 14..18, followed by two payload bytes that must stay
    // untouched.
    const Bytes original = Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A} +
                           timestampBytes(3, 0x0ABCDEF01) + timestampBytes(1, 0x0ABCDEF00) + Bytes{0x55, 0x66};
    for (const auto& [written, expected] : cases) {
        SCOPED_TRACE(written);
        // A fresh copy per case, so each write starts from the original encoding.
        HeapBytes bytes(original);
        SearchResult before = search(bytes);
        ASSERT_TRUE(before.found && before.header.extension && before.header.extension->pts &&
                    before.header.extension->dts);
        // Rewrites through the pointers the decoder returned, then searches the same buffer again
        // to read the new values back.
        writePesTimestamp(before.header.extension->pts->field, written);
        writePesTimestamp(before.header.extension->dts->field, written + 1);

        const SearchResult after = search(bytes);
        ASSERT_TRUE(after.found && after.header.extension && after.header.extension->pts &&
                    after.header.extension->dts);
        const auto& pts = *after.header.extension->pts;
        const auto& dts = *after.header.extension->dts;
        EXPECT_EQ(pts.value, expected);
        // The DTS was written as written + 1, so it wraps too. For kWrap - 1 it becomes 0. For
        // all-ones, written + 1 overflows uint64 to 0, which also gives 0.
        EXPECT_EQ(dts.value, (expected + 1) % kWrap);
        EXPECT_EQ(pts.prefix, 3);
        EXPECT_EQ(dts.prefix, 1);
        EXPECT_EQ(pts.marker_bits, 7);
        EXPECT_EQ(dts.marker_bits, 7);
        // Only the ten timestamp bytes may change.
        EXPECT_TRUE(std::equal(bytes.data(), bytes.data() + 9, original.begin()));
        EXPECT_TRUE(std::equal(bytes.data() + 19, bytes.data() + bytes.size(), original.begin() + 19));
    }
}

}  // namespace
