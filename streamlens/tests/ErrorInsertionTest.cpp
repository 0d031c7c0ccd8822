#include "streamlens/DecodeStream.h"
#include "streamlens/ErrorInsertion.h"
#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace streamlens::test;

namespace {

// A heap block of exactly `size` bytes, so that AddressSanitizer reports any access outside it.
struct ExactBuffer {
    explicit ExactBuffer(std::size_t n) : size(n), bytes(new std::uint8_t[n]) {}
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint8_t* data() const { return bytes.get(); }
};

Bytes testStream(std::size_t size)
{
    Bytes stream(size);
    std::mt19937 rng(7);
    for (auto& b : stream)
        b = static_cast<std::uint8_t>(rng());
    return stream;
}

// Runs the stream through the insertion in blocks of the given lengths, each in its own exactly
// sized buffer; the lengths must cover the stream.
Bytes insertInBlocks(CErrorInsertion& insertion, const Bytes& stream, const std::vector<std::size_t>& lengths,
                     int packetSize)
{
    Bytes out;
    std::size_t pos = 0;
    for (std::size_t length : lengths) {
        ExactBuffer block(std::max<std::size_t>(length, 1));
        std::memcpy(block.data(), stream.data() + pos, length);
        insertion.DoErrorInsertion(block.data(), static_cast<std::int64_t>(length), packetSize);
        out.insert(out.end(), block.data(), block.data() + length);
        pos += length;
    }
    EXPECT_EQ(pos, stream.size());
    return out;
}

std::vector<std::size_t> equalBlocks(std::size_t total, std::size_t block)
{
    std::vector<std::size_t> lengths(total / block, block);
    if (total % block)
        lengths.push_back(total % block);
    return lengths;
}

// Damaged units (bits, bytes or packets, by mode) found by comparing the output with the input.
// Damage that is not a whole unit is a failure of its own.
std::vector<std::int64_t> damagedUnits(const Bytes& before, const Bytes& after, int mode, int packetSize)
{
    std::vector<std::int64_t> units;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::uint8_t diff = before[i] ^ after[i];
        if (!diff)
            continue;
        const auto index = static_cast<std::int64_t>(i);
        if (mode == CErrorInsertion::kBit) {
            for (int bit = 0; bit < 8; ++bit)
                if (diff & (1u << bit))
                    units.push_back(index * 8 + bit);
        } else if (mode == CErrorInsertion::kByte) {
            EXPECT_EQ(diff, 0xFF) << "byte " << i << " not fully inverted";
            units.push_back(index);
        } else {
            EXPECT_EQ(diff, 0xFF) << "byte " << i << " of a damaged packet not inverted";
            const std::int64_t packet = index / packetSize;
            if (units.empty() || units.back() != packet)
                units.push_back(packet);
        }
    }
    return units;
}

// The pattern in closed form: bursts of `count` consecutive units, the first at `first` (normally
// `distance`), each next burst `distance` units after the last unit of the previous one.
std::vector<std::int64_t> patternUnits(std::int64_t distance, std::int64_t count, std::int64_t unitsInStream,
                                       std::int64_t first)
{
    std::vector<std::int64_t> units;
    for (std::int64_t start = first; start < unitsInStream; start += count - 1 + distance)
        for (std::int64_t j = 0; j < count && start + j < unitsInStream; ++j)
            units.push_back(start + j);
    return units;
}

Bytes applyPattern(Bytes stream, int mode, std::int64_t distance, std::int64_t count, int packetSize,
                   std::int64_t first)
{
    const std::int64_t unitBits = mode == CErrorInsertion::kBit ? 1 : mode == CErrorInsertion::kByte ? 8 : 8 * packetSize;
    for (std::int64_t unit : patternUnits(distance, count, static_cast<std::int64_t>(stream.size()) * 8 / unitBits, first)) {
        if (mode == CErrorInsertion::kBit) {
            stream[static_cast<std::size_t>(unit / 8)] ^= static_cast<std::uint8_t>(1u << (unit % 8));
        } else {
            const std::int64_t bytes = unitBits / 8;
            for (std::int64_t i = unit * bytes; i < (unit + 1) * bytes; ++i)
                stream[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(~stream[static_cast<std::size_t>(i)]);
        }
    }
    return stream;
}

struct PatternCase {
    const char* name;
    int mode;
    std::int64_t distance;
    std::int64_t count;
    int packetSize;
    std::size_t blockLength;
    std::size_t streamLength;
    std::vector<std::int64_t> named;  // units the pattern must hit, the first of them first
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class ErrorInsertionPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(ErrorInsertionPattern, DamagesTheUnitsOfThePattern)
{
    const PatternCase& c = GetParam();
    const Bytes stream = testStream(c.streamLength);
    CErrorInsertion insertion;
    insertion.SetErrorInsertion(c.mode, c.distance, c.count, c.packetSize);
    const Bytes out = insertInBlocks(insertion, stream, equalBlocks(stream.size(), c.blockLength), c.packetSize);

    const std::vector<std::int64_t> units = damagedUnits(stream, out, c.mode, c.packetSize);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.front(), c.named.front());
    for (std::int64_t unit : c.named)
        EXPECT_TRUE(std::binary_search(units.begin(), units.end(), unit)) << "unit " << unit << " not damaged";
    const std::int64_t unitBits = c.mode == CErrorInsertion::kBit ? 1 : c.mode == CErrorInsertion::kByte ? 8 : 8 * c.packetSize;
    const std::int64_t distance = std::max<std::int64_t>(c.distance, 1);
    EXPECT_EQ(units, patternUnits(distance, std::max<std::int64_t>(c.count, 1),
                                  static_cast<std::int64_t>(c.streamLength) * 8 / unitBits, distance));
}

INSTANTIATE_TEST_SUITE_P(
    ErrorInsertion, ErrorInsertionPattern,
    ::testing::Values(
        // Bytes 10, 20, 30, …; the first error of the second 188-byte block is stream byte 190.
        PatternCase{"ByteEvery10", CErrorInsertion::kByte, 10, 1, 188, 188, 188 * 10, {10, 20, 30, 180, 190, 200}},
        PatternCase{"ByteBurst3", CErrorInsertion::kByte, 100, 3, 188, 188, 188 * 10, {100, 101, 102, 202, 203, 204, 304}},
        // Bit 4 of byte 1, bit 0 of byte 3, bit 4 of byte 4: every twelfth bit.
        PatternCase{"BitEvery12", CErrorInsertion::kBit, 12, 1, 188, 188, 188 * 4, {1 * 8 + 4, 3 * 8 + 0, 4 * 8 + 4}},
        // Bytes 1 and 2 entirely, then the next burst from bit 7 of byte 3.
        PatternCase{"BitBurst16", CErrorInsertion::kBit, 8, 16, 188, 188, 188 * 4,
                    {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 3 * 8 + 7}},
        PatternCase{"PacketEvery2", CErrorInsertion::kPacket, 2, 1, 188, 188 * 3, 188 * 30, {2, 4, 6, 8}},
        PatternCase{"PacketBurst2In204", CErrorInsertion::kPacket, 3, 2, 204, 204 * 4, 204 * 40, {3, 4, 7, 8, 11, 12}},
        // Distance and count below 1 are taken as 1: every unit from the first on.
        PatternCase{"ByteDistance0", CErrorInsertion::kByte, 0, 1, 188, 188, 188 * 3, {1, 2, 3}},
        PatternCase{"ByteDistanceNegative", CErrorInsertion::kByte, -5, 0, 188, 100, 1000, {1, 2, 3}},
        PatternCase{"ByteDistanceMin", CErrorInsertion::kByte, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::min(), 188, 188, 188 * 2, {1, 2, 3}},
        PatternCase{"BitDistanceNegative", CErrorInsertion::kBit, -1, -3, 188, 188, 188, {1, 2, 3}},
        PatternCase{"PacketDistance0", CErrorInsertion::kPacket, 0, 0, 188, 188 * 2, 188 * 10, {1, 2, 3}},
        PatternCase{"ByteCount0", CErrorInsertion::kByte, 5, 0, 188, 188, 188 * 2, {5, 10, 15}},
        // A burst longer than the stream: everything from the first error on.
        PatternCase{"ByteHugeBurst", CErrorInsertion::kByte, 1, std::int64_t{1} << 40, 188, 188, 188 * 3, {1, 2, 3}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ErrorInsertion, OtherModesInsertNothing)
{
    const Bytes stream = testStream(188 * 4);
    for (int mode : {0, 4, -1, 255}) {
        SCOPED_TRACE(mode);
        CErrorInsertion insertion;
        insertion.SetErrorInsertion(mode, 1, 1, 188);
        EXPECT_EQ(insertInBlocks(insertion, stream, equalBlocks(stream.size(), 188), 188), stream);
    }
}

TEST(ErrorInsertion, PatternDoesNotDependOnBlockCutting)
{
    struct Case {
        int mode;
        std::int64_t distance;
        std::int64_t count;
        int packetSize;
    };
    const Case cases[] = {
        {CErrorInsertion::kBit, 77, 5, 188},
        {CErrorInsertion::kBit, 3, 30, 188},
        {CErrorInsertion::kByte, 1000, 3, 188},
        {CErrorInsertion::kByte, 1, 1, 188},
        {CErrorInsertion::kPacket, 3, 2, 188},
        {CErrorInsertion::kPacket, 1, 4, 204},
    };
    std::mt19937 rng(2024);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " distance " << c.distance << " count " << c.count);
        const Bytes stream = testStream(static_cast<std::size_t>(c.packetSize) * 500);
        CErrorInsertion whole;
        whole.SetErrorInsertion(c.mode, c.distance, c.count, c.packetSize);
        const Bytes expected = insertInBlocks(whole, stream, {stream.size()}, c.packetSize);
        EXPECT_EQ(expected, applyPattern(stream, c.mode, c.distance, c.count, c.packetSize, c.distance));

        // Packet mode gets whole packets, as the decoder hands it; the other modes any cut, empty blocks too.
        const std::size_t unit = c.mode == CErrorInsertion::kPacket ? static_cast<std::size_t>(c.packetSize) : 1;
        for (int round = 0; round < 5; ++round) {
            std::vector<std::size_t> lengths;
            std::size_t left = stream.size() / unit;
            while (left) {
                const std::size_t n = std::min<std::size_t>(left, rng() % 40);
                lengths.push_back(n * unit);
                left -= n;
            }
            CErrorInsertion cut;
            cut.SetErrorInsertion(c.mode, c.distance, c.count, c.packetSize);
            EXPECT_EQ(insertInBlocks(cut, stream, lengths, c.packetSize), expected) << "round " << round;
        }
    }
}

// Distances are 32-bit unsigned settings (up to 4 294 967 295) and packet distances are multiplied by
// the packet size: the positions must hold more than 32 bits.
TEST(ErrorInsertion, DistancesBeyond31BitsReachTheirByte)
{
    constexpr std::size_t kBlock = 1 << 20;
    const std::int64_t distance = (std::int64_t{1} << 31) + 10;
    CErrorInsertion insertion;
    insertion.SetErrorInsertion(CErrorInsertion::kByte, distance, 1, 188);
    ExactBuffer block(kBlock);
    const Bytes zeros(kBlock, 0);
    std::memset(block.data(), 0, kBlock);
    for (int i = 0; i < 2048; ++i) {  // 2 GiB of stream before the first error
        insertion.DoErrorInsertion(block.data(), kBlock, 188);
        ASSERT_EQ(std::memcmp(block.data(), zeros.data(), kBlock), 0) << "block " << i;
    }
    insertion.DoErrorInsertion(block.data(), kBlock, 188);
    std::vector<std::size_t> damaged;
    for (std::size_t i = 0; i < kBlock; ++i)
        if (block.data()[i])
            damaged.push_back(i);
    EXPECT_EQ(damaged, std::vector<std::size_t>{10});
}

TEST(ErrorInsertion, LargeDistancesPlaceTheFirstErrorIn64Bits)
{
    struct Case {
        int mode;
        std::int64_t distance;
        int packetSize;
        std::int64_t position;
        int bit;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {CErrorInsertion::kPacket, std::int64_t{1} << 31, 188, (std::int64_t{1} << 31) * 188, 0},
        {CErrorInsertion::kPacket, 4'294'967'295, 208, 4'294'967'295LL * 208, 0},
        {CErrorInsertion::kBit, (std::int64_t{1} << 35) + 3, 188, std::int64_t{1} << 32, 3},
        {CErrorInsertion::kByte, 4'294'967'295, 188, 4'294'967'295, 0},
        // Too far to be reached: the position saturates instead of wrapping below zero.
        {CErrorInsertion::kPacket, max / 2, 188, max, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        CErrorInsertion insertion;
        insertion.SetErrorInsertion(c.mode, c.distance, 1, c.packetSize);
        EXPECT_EQ(insertion.getPosition(), c.position);
        EXPECT_EQ(insertion.getBit(), c.bit);
        ExactBuffer block(188 * 4);
        std::memset(block.data(), 0, block.size);
        insertion.DoErrorInsertion(block.data(), static_cast<std::int64_t>(block.size), c.packetSize);
        EXPECT_TRUE(std::all_of(block.data(), block.data() + block.size, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(insertion.getPosition(), c.position - static_cast<std::int64_t>(block.size));
    }
}

TEST(ErrorInsertion, BurstsReachingPastTheSaturatedPositionStayInTheBlock)
{
    // Count 3 right at the edge of the representable range: the steps saturate, nothing wraps.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    for (int mode : {CErrorInsertion::kBit, CErrorInsertion::kByte, CErrorInsertion::kPacket}) {
        SCOPED_TRACE(mode);
        CErrorInsertion insertion;
        insertion.SetErrorInsertion(mode, max, 3, 188);
        ExactBuffer block(188 * 2);
        std::memset(block.data(), 0, block.size);
        for (int i = 0; i < 3; ++i)
            insertion.DoErrorInsertion(block.data(), static_cast<std::int64_t>(block.size), 188);
        EXPECT_TRUE(std::all_of(block.data(), block.data() + block.size, [](std::uint8_t b) { return b == 0; }));
        EXPECT_GE(insertion.getPosition(), 0);
    }
}

TEST(ErrorInsertion, PacketSizeChangeDamagesOnlyInsideTheRange)
{
    // Set up with 204-byte packets, then handed 188-byte packets: the pattern no longer lines up.
    CErrorInsertion insertion;
    insertion.SetErrorInsertion(CErrorInsertion::kPacket, 1, 2, 204);
    ExactBuffer block(188 * 3);
    std::memset(block.data(), 0, block.size);
    insertion.DoErrorInsertion(block.data(), static_cast<std::int64_t>(block.size), 188);
    for (std::size_t i = 0; i < block.size; ++i)
        ASSERT_EQ(block.data()[i], i < 204 ? 0x00 : 0xFF) << i;
}

// The same stream cut into blocks at random lengths and passed through the decoder's block
// protocol comes out damaged exactly as the pattern says, whatever the cut.
struct DecoderCase {
    int packetSize;
    int mode;
    std::int64_t distance;
    std::int64_t count;
};

void PrintTo(const DecoderCase& c, std::ostream* os)
{
    *os << "S " << c.packetSize << " mode " << c.mode << " distance " << c.distance << " count " << c.count;
}

class ErrorInsertionThroughDecoder : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(ErrorInsertionThroughDecoder, RandomBlockCutsGiveThePattern)
{
    const DecoderCase c = GetParam();
    MuxSpec shape;
    shape.packetSize = c.packetSize;
    shape.bitrate = 5'000'000;
    shape.seconds = 0.5;
    const Bytes stream = makeMultiplex(shape);
    // Set before the first synchronisation, packet mode does not know the packet size yet and
    // places its first error on the first packet.
    const std::int64_t first = c.mode == CErrorInsertion::kPacket ? 0 : c.distance;
    const Bytes expected = applyPattern(stream, c.mode, c.distance, c.count, c.packetSize, first);
    constexpr long kReserve = 208;

    std::mt19937 rng(static_cast<unsigned>(c.packetSize * 31 + c.mode));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        RecordingTree pidTree, programTree;
        CDecodeStream decoder;
        decoder.SetPidTree(&pidTree);
        decoder.SetProgTree(&programTree);
        decoder.ResetListData(1, 1);
        decoder.SetErrorInsertion(c.mode, c.distance, c.count);
        decoder.EnableErrorInserion(1);
        decoder.ResetStreamData();

        Bytes out;
        std::unique_ptr<ExactBuffer> previous;
        std::size_t pos = 0;
        bool firstBlock = true;
        while (pos < stream.size()) {
            // Blocks of at least four packets, so that short-block handling stays out of the picture.
            const std::size_t length =
                std::min<std::size_t>(stream.size() - pos, 4 * 208 + rng() % 20000);
            auto buffer = std::make_unique<ExactBuffer>(kReserve + length);
            std::memcpy(buffer->data() + kReserve, stream.data() + pos, length);
            if (previous) {
                ASSERT_GE(decoder.CopyStreamData(buffer->data(), kReserve, buffer->data()), 0);
            }
            previous.reset();
            std::uint8_t* data = buffer->data() + kReserve;
            long n = static_cast<long>(length);
            ASSERT_EQ(decoder.InsertStreamData(data, n, kReserve), 1) << "at stream byte " << pos;
            if (firstBlock) {
                // The pattern counts from the first block's first packet; packet mode needs its size.
                ASSERT_EQ(decoder.GetFirstSyncPost(), 0);
                ASSERT_EQ(decoder.GetPacketSize(), c.packetSize);
                firstBlock = false;
            }
            out.insert(out.end(), data, data + n);
            pos += length;
            previous = std::move(buffer);
        }
        EXPECT_EQ(decoder.getTailLength(), 0);
        ASSERT_EQ(out.size(), expected.size());
        const auto mismatch = std::mismatch(out.begin(), out.end(), expected.begin());
        EXPECT_TRUE(mismatch.first == out.end()) << "first difference at stream byte " << (mismatch.first - out.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(ErrorInsertion, ErrorInsertionThroughDecoder,
                         ::testing::Values(DecoderCase{188, CErrorInsertion::kByte, 1000, 3},
                                           DecoderCase{204, CErrorInsertion::kBit, 77, 5},
                                           DecoderCase{192, CErrorInsertion::kPacket, 3, 2},
                                           DecoderCase{208, CErrorInsertion::kPacket, 5, 1}));

}  // namespace
