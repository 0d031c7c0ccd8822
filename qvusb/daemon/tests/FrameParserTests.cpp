/*
 * Unit tests of the socket protocol's framing: encodeRequest and appendReply build frames, and
 * RequestParser and ReplyParser take them back from a byte stream. A parser is fed bytes and
 * returns how many it consumed. error() holds the fault that stopped it, hasFrame and takeFrame
 * hand over a finished frame, and midFrame tells whether bytes of an unfinished frame are held.
 */
#include <qvusb/QvUsbSocketProtocol.h>

#include <gtest/gtest.h>

#include <vector>

namespace qvusb {
namespace {

// Header fields other than kind, code and capacity keep their defaults; encodeRequest fills in the
// input length.
std::vector<std::uint8_t> request(FrameKind kind, std::uint32_t code, std::vector<std::uint8_t> input,
                                  std::uint32_t capacity)
{
    RequestHeader header;
    header.kind = kind;
    header.code = code;
    header.outputCapacity = capacity;
    return encodeRequest(header, input.data(), input.size());
}

TEST(FrameParser, FramesSurviveAnySplitOfTheByteStream)
{
    std::vector<std::uint8_t> stream = request(FrameKind::Ioctl, IOCTL_QV_SET_FPGA_ADDRESS, {0x10}, 0);
    const auto second = request(FrameKind::Ioctl, IOCTL_QV_WRITE_FPGA_REGS, {1, 2, 3, 4}, 0);
    const auto third = request(FrameKind::Close, 0, {}, 0);
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), third.begin(), third.end());

    // Piece sizes of 1, 3, 7 and 20 bytes cut through headers and bodies at different points; the
    // last size feeds the whole stream in one call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{20}, stream.size()}) {
        SCOPED_TRACE(piece);
        RequestParser parser;
        std::vector<RequestParser::Frame> frames;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t end = std::min(stream.size(), at + piece);
            // feed stops at the end of a frame and may take fewer bytes than offered. Advancing by
            // its result offers the rest again after the frame is taken, which is how a single
            // whole-stream call still yields three frames.
            at += parser.feed(stream.data() + at, end - at);
            ASSERT_EQ(parser.error(), FrameError::None);
            if (parser.hasFrame())
                frames.push_back(parser.takeFrame());
        }
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_FALSE(parser.midFrame());
        EXPECT_EQ(frames[0].header.code, IOCTL_QV_SET_FPGA_ADDRESS);
        EXPECT_EQ(frames[0].body, std::vector<std::uint8_t>{0x10});
        EXPECT_EQ(frames[1].body, (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(frames[2].header.kind, FrameKind::Close);
    }
}

TEST(FrameParser, HeaderRulesAreCheckedBeforeTheBodyIsAccepted)
{
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        std::size_t width;
        std::uint32_t code;
        FrameError expected;
    };
    // Each case patches one field of an otherwise valid header-only request: magic at offset 0,
    // version at 4, kind at 6, input length at 12 and output capacity at 16. The limits depend on
    // the code: play writes and record reads allow kFrameMaxStreamLength, the others allow
    // kFrameMaxLength, and exactly kFrameMaxStreamLength is still accepted.
    const Case cases[] = {
        {"magic", 0, 0xDEADBEEF, 4, IOCTL_QV_GET_DRIVER_VERSION, FrameError::BadMagic},
        {"version", 4, 2, 2, IOCTL_QV_GET_DRIVER_VERSION, FrameError::BadVersion},
        {"kind zero", 6, 0, 2, IOCTL_QV_GET_DRIVER_VERSION, FrameError::BadKind},
        {"kind six", 6, 6, 2, IOCTL_QV_GET_DRIVER_VERSION, FrameError::BadKind},
        {"input over 64 KiB", 12, kFrameMaxLength + 1, 4, IOCTL_QV_WRITE_EEPROM, FrameError::InputTooLong},
        {"play input over 16 MiB", 12, kFrameMaxStreamLength + 1, 4, IOCTL_QV_WRITE_PLAY_DATA,
         FrameError::InputTooLong},
        {"input of 4 GiB", 12, 0xFFFFFFFF, 4, IOCTL_QV_WRITE_PLAY_DATA, FrameError::InputTooLong},
        {"output over 64 KiB", 16, kFrameMaxLength + 1, 4, IOCTL_QV_READ_EEPROM, FrameError::OutputTooLong},
        {"record output over 16 MiB", 16, kFrameMaxStreamLength + 1, 4, IOCTL_QV_READ_RECORD_DATA,
         FrameError::OutputTooLong},
        {"play input of 16 MiB", 12, kFrameMaxStreamLength, 4, IOCTL_QV_WRITE_PLAY_DATA, FrameError::None},
        {"record output of 16 MiB", 16, kFrameMaxStreamLength, 4, IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT,
         FrameError::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = request(FrameKind::Ioctl, c.code, {}, 0);
        // Writes value little-endian over width bytes; version 2 at offset 4 sets bytes[4]=2 and
        // bytes[5]=0.
        for (std::size_t i = 0; i < c.width; ++i)
            bytes[c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        RequestParser parser;
        // The request has no body, so the parser takes exactly the header whether or not it fails.
        EXPECT_EQ(parser.feed(bytes.data(), bytes.size()), kRequestHeaderSize);
        EXPECT_EQ(parser.error(), c.expected);
        // Only a good header with nothing to follow is a whole frame by itself.
        EXPECT_EQ(parser.hasFrame(), c.expected == FrameError::None && c.offset == 16);
        // A failed parser takes nothing more.
        if (c.expected != FrameError::None) {
            EXPECT_EQ(parser.feed(bytes.data(), bytes.size()), 0u);
        }
    }
}

TEST(FrameParser, DirectPlayWritesCarryTheirDataBuffer)
{
    RequestHeader header;
    header.code = IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT;
    header.outputCapacity = 3;
    const std::uint8_t input[] = {9};
    const std::uint8_t data[] = {0x47, 0x1F, 0xFF};
    // Given a data pointer, the direct play write appends outputCapacity bytes after the input: 1
    // + 3 = 4 body bytes, while inputLength still counts only the 1.
    const auto bytes = encodeRequest(header, input, sizeof(input), data);
    ASSERT_EQ(bytes.size(), kRequestHeaderSize + 4);

    RequestParser parser;
    EXPECT_EQ(parser.feed(bytes.data(), bytes.size()), bytes.size());
    ASSERT_TRUE(parser.hasFrame());
    const auto frame = parser.takeFrame();
    EXPECT_EQ(frame.header.inputLength, 1u);
    EXPECT_EQ(frame.body, (std::vector<std::uint8_t>{9, 0x47, 0x1F, 0xFF}));

    // A record read only announces the size of its sink.
    header.code = IOCTL_QV_READ_RECORD_DATA_OUT_DIRECT;
    // The same data pointer and capacity 3 add nothing here.
    EXPECT_EQ(encodeRequest(header, nullptr, 0, data).size(), kRequestHeaderSize);
}

TEST(FrameParser, ReplyLengthIsBoundedAndTruncationIsVisible)
{
    std::vector<std::uint8_t> reply;
    const std::uint8_t out[] = {4, 5, 0, 0};
    appendReply(reply, STATUS_SUCCESS, out, sizeof(out));

    ReplyParser parser;
    // All but the last byte are consumed, and the parser holds a partial frame without finishing
    // it.
    EXPECT_EQ(parser.feed(reply.data(), reply.size() - 1), reply.size() - 1);
    EXPECT_TRUE(parser.midFrame());
    parser.feed(reply.data() + reply.size() - 1, 1);
    ASSERT_TRUE(parser.hasFrame());
    EXPECT_EQ(parser.takeFrame().body, std::vector<std::uint8_t>(out, out + 4));

    std::vector<std::uint8_t> huge;
    appendReply(huge, STATUS_SUCCESS, nullptr, 0);
    // Sets the four bytes at offset 8 to 0xFF. The parser must reject this as an output length at
    // once instead of waiting for that many bytes.
    huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
    ReplyParser hostile;
    hostile.feed(huge.data(), huge.size());
    EXPECT_EQ(hostile.error(), FrameError::OutputTooLong);
}

} // namespace
} // namespace qvusb
