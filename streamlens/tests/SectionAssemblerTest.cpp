/*
 * Feeds a SectionAssembler 184-byte payloads for PID 0x20 and collects each section it reports
 * through its callback, along with the flag that says whether the bytes still lie inside the
 * packet payload. A table of cases covers sections wholly inside one packet, sections split over
 * two packets, pointer fields, stuffing, a continuation with no start, and a section too long for
 * the buffer. Two further tests check discard and the lower-level start, append, pending and
 * assembly calls on a single PID.
 */
#include "streamlens/SectionAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using streamlens::SectionAssembler;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A section of table id tableId and section_length length; its body counts up from tableId.
Bytes section(std::uint8_t tableId, int length)
{
    // 0xB0 fills the top bits of byte 1 and its low nibble takes bits 8–11 of length;
    // section(0x42, 300) starts 0x42 0xB1 0x2C and is 303 bytes long.
    Bytes s{tableId, static_cast<std::uint8_t>(0xB0 | (length >> 8)), static_cast<std::uint8_t>(length)};
    // The body bytes wrap modulo 256, so a misplaced join shows as a byte mismatch.
    for (int i = 0; i < length; ++i)
        s.push_back(static_cast<std::uint8_t>(tableId + i));
    return s;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count)
{
    // Copies count bytes starting at from; callers keep from + count within the vector.
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

struct Payload {
    bool unitStart;
    Bytes bytes;  // padded with 0xFF to 184
};

// A unit-start payload: the pointer_field byte, then the parts in order.
Payload start(std::uint8_t pointer, std::initializer_list<Bytes> parts)
{
    Payload p{true, {pointer}};
    for (const Bytes& part : parts)
        p.bytes.insert(p.bytes.end(), part.begin(), part.end());
    return p;
}

Payload more(const Bytes& bytes) { return Payload{false, bytes}; }

struct Found {
    Bytes section;
    bool inPlace;
    bool operator==(const Found&) const = default;
};

struct AssemblyCase {
    const char* name;
    std::vector<Payload> payloads;
    std::vector<Found> sections;
};

std::vector<Found> run(SectionAssembler& assembler, const std::vector<Payload>& payloads)
{
    std::vector<Found> found;
    // p is a copy, so padding it leaves the case data unchanged and its buffer stays alive while
    // the callback runs.
    for (Payload p : payloads) {
        // The 0xFF fill after the last section is what the assembler reads as stuffing.
        p.bytes.resize(184, 0xFF);
        assembler.onPayload(0x20, p.unitStart, p.bytes.data(), static_cast<int>(p.bytes.size()),
                            [&](std::uint8_t* s, int length, bool inPlace) {
                                // A section in place lies inside this packet's payload.
                                if (inPlace)
                                    EXPECT_TRUE(s >= p.bytes.data() && s + length <= p.bytes.data() + p.bytes.size());
                                // The bytes are copied out because an in-place pointer refers to
                                // p's buffer, which is gone after this iteration.
                                found.push_back({Bytes(s, s + length), inPlace});
                            });
    }
    return found;
}

class Assembly : public ::testing::TestWithParam<AssemblyCase> {};

// kLong's first 183 bytes fill a start packet after its pointer field, and the remaining 120 go in
// the next packet.
const Bytes kLong = section(0x42, 300);      // 303 bytes: runs over two packets
const Bytes kFull = section(0x02, 180);      // 183 bytes: just fits after the pointer field
const Bytes kShort = section(0x00, 13);
const Bytes kTooLong = section(0x4E, 4093);  // 4096 bytes and its pointer field exceed the buffer

}  // namespace

TEST_P(Assembly, HandsOnCompleteSections)
{
    SectionAssembler assembler;
    EXPECT_EQ(run(assembler, GetParam().payloads), GetParam().sections);
}

// Sections the assembler had to piece together from two packets come back with inPlace false;
// those found whole inside one payload come back in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, Assembly,
    ::testing::Values(
        AssemblyCase{"wholeInOnePacket", {start(0, {kFull})}, {{kFull, true}}},
        AssemblyCase{"twoInOnePacket", {start(0, {kShort, kShort})}, {{kShort, true}, {kShort, true}}},
        AssemblyCase{"runsOnIntoTheNextPacket",
                     {start(0, {slice(kLong, 0, 183)}), more(slice(kLong, 183, 120))},
                     {{kLong, false}}},
        AssemblyCase{"pointerFieldFinishesThePreviousOne",
                     {start(0, {slice(kLong, 0, 183)}), start(120, {slice(kLong, 183, 120), kShort})},
                     {{kLong, false}, {kShort, true}}},
        AssemblyCase{"pointerFieldSkipsBytes", {start(3, {Bytes{1, 2, 3}, kShort})}, {{kShort, true}}},
        AssemblyCase{"stuffingEndsThePayload", {start(0, {Bytes{0xFF}, kShort})}, {}},
        AssemblyCase{"continuationWithoutAStart", {more(slice(kLong, 183, 120))}, {}},
        AssemblyCase{"tooLongForTheBuffer",
                     {start(0, {slice(kTooLong, 0, 183)}), more(slice(kTooLong, 183, 184))},
                     {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SectionAssembler, DiscardedAssemblyNeverCompletes)
{
    SectionAssembler assembler;
    run(assembler, {start(0, {slice(kLong, 0, 183)})});
    // After the first 183 bytes of kLong, the PID has an assembly waiting for the rest.
    EXPECT_TRUE(assembler.pending(0x20));
    assembler.discard(0x20);
    EXPECT_FALSE(assembler.pending(0x20));
    EXPECT_TRUE(run(assembler, {more(slice(kLong, 183, 120))}).empty());
    // The next start assembles again.
    EXPECT_EQ(run(assembler, {start(0, {slice(kLong, 0, 183)}), more(slice(kLong, 183, 120))}),
              (std::vector<Found>{{kLong, false}}));
}

TEST(SectionAssembler, SpecOperationsOnOnePid)
{
    SectionAssembler assembler;
    const std::uint8_t head[3] = {0, 0x42, 0xB0};
    // Three bytes go in at the start with 6 given as the total, so appending three more completes
    // the assembly and clears pending.
    assembler.start(0x30, head, 3, 6);
    EXPECT_TRUE(assembler.pending(0x30));
    EXPECT_FALSE(assembler.pending(0x31));
    const std::uint8_t rest[3] = {0x05, 0xAA, 0xBB};
    EXPECT_TRUE(assembler.append(0x30, rest, 3));
    EXPECT_FALSE(assembler.pending(0x30));
    EXPECT_EQ(assembler.assembly(0x30).receivedLength, 6);
    // The buffer holds the start bytes followed by the appended ones, so index 4 is rest[1].
    EXPECT_EQ(assembler.assembly(0x30).buffer[4], 0xAA);
    EXPECT_FALSE(assembler.append(0x30, rest, 3)) << "nothing pending";
}
