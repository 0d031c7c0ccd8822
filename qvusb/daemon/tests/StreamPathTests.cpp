// The memory path of stream frames (bodies received in place and reused, replies built in place),
// the client's handling of replies that arrive together, and the record input rate option.
#include "DaemonOptions.h"
#include "EmulatedBoards.h"
#include "ReplyBuffer.h"
#include "SocketChannel.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvusb {
namespace {

using namespace std::chrono_literals;

// The byte at index i is seed + 7i + (i >> 9), truncated to 8 bits. The term 7i repeats every 256
// bytes, and i >> 9 shifts it every 512 bytes. For example, i = 512 gives seed + 3584 + 1, which
// is seed + 1 modulo 256, not seed. This makes a misplaced block of the body show up in
// comparisons.
std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

// Only the code is set, so the output capacity keeps its default and the data becomes the frame's
// input body.
std::vector<std::uint8_t> playRequest(const std::vector<std::uint8_t>& data)
{
    RequestHeader header;
    header.code = IOCTL_QV_WRITE_PLAY_DATA;
    return encodeRequest(header, data.data(), data.size());
}

// Feeds the header through feed() and the body through bodySpace() in steps of `step`, checking
// that every step lands directly behind the previous one in the same memory.
RequestParser::Frame receiveInPlace(RequestParser& parser, const std::vector<std::uint8_t>& bytes, std::size_t step)
{
    // Feeds exactly the header, so the parser has read nothing of the body before the in-place
    // steps begin.
    EXPECT_EQ(parser.feed(bytes.data(), kRequestHeaderSize), kRequestHeaderSize);
    std::size_t at = kRequestHeaderSize;
    std::uint8_t* start = nullptr;
    while (!parser.hasFrame()) {
        // Each call asks for up to `step` bytes. The returned room can be smaller, and is never
        // more than the rest of the declared body.
        auto [space, room] = parser.bodySpace(step);
        EXPECT_NE(space, nullptr);
        // Stops the loop if no space is offered, so a parser that never completes cannot spin
        // forever. The failure has already been recorded above.
        if (space == nullptr)
            break;
        if (start == nullptr)
            start = space;
        EXPECT_EQ(space, start + (at - kRequestHeaderSize)) << "the body moved while it was received";
        const std::size_t count = std::min(room, bytes.size() - at);
        std::memcpy(space, bytes.data() + at, count);
        parser.bodyFilled(count);
        at += count;
    }
    EXPECT_EQ(at, bytes.size());
    RequestParser::Frame frame = parser.takeFrame();
    // The frame's body must be the same memory that was filled, so taking the frame did not copy
    // it.
    EXPECT_EQ(frame.body.data(), start);
    return frame;
}

TEST(FrameBody, IsReceivedInPlaceWithoutMovingInAnySteps)
{
    const std::vector<std::uint8_t> data = pattern(1u << 20, 3);
    const std::vector<std::uint8_t> bytes = playRequest(data);
    // The 1000-byte step does not divide the body. The last step, the whole frame's size, is
    // larger than the body, so the offer is limited to what remains.
    for (const std::size_t step : {std::size_t{1000}, std::size_t{65536}, std::size_t{262144}, bytes.size()}) {
        SCOPED_TRACE(step);
        RequestParser parser;
        const RequestParser::Frame frame = receiveInPlace(parser, bytes, step);
        EXPECT_EQ(frame.header.inputLength, data.size());
        EXPECT_TRUE(frame.body == data);
    }
}

TEST(FrameBody, FeedAndInPlaceReceiptMix)
{
    // A reader that has part of the body in its input buffer feeds it, then receives the rest in place.
    const std::vector<std::uint8_t> data = pattern(300000, 9);
    const std::vector<std::uint8_t> bytes = playRequest(data);
    RequestParser parser;
    // The 4096 bytes include the header and the start of the body. `bodySpace` then continues from
    // where the fed part ended.
    EXPECT_EQ(parser.feed(bytes.data(), 4096), 4096u);
    std::size_t at = 4096;
    while (!parser.hasFrame()) {
        auto [space, room] = parser.bodySpace(70000);
        ASSERT_NE(space, nullptr);
        const std::size_t count = std::min(room, bytes.size() - at);
        std::memcpy(space, bytes.data() + at, count);
        parser.bodyFilled(count);
        at += count;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_TRUE(parser.takeFrame().body == data);
}

TEST(FrameBody, NoSpaceOutsideABody)
{
    RequestParser parser;
    EXPECT_EQ(parser.bodySpace(100).first, nullptr) << "no header yet";
    const std::vector<std::uint8_t> bytes = playRequest(pattern(10, 1));
    parser.feed(bytes.data(), kRequestHeaderSize);
    auto [space, room] = parser.bodySpace(100);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(room, 10u) << "never more than the declared length";
    // The parser counts only the 10 bytes it offered, which completes the frame.
    parser.bodyFilled(1000); // more than offered counts as the offer
    EXPECT_TRUE(parser.hasFrame());
    EXPECT_EQ(parser.bodySpace(100).first, nullptr) << "frame complete";

    RequestParser broken;
    std::vector<std::uint8_t> bad = bytes;
    // Flipping the first byte spoils the magic value, so the parser fails on the header and offers
    // no body space afterwards.
    bad[0] ^= 0xFF;
    broken.feed(bad.data(), kRequestHeaderSize);
    EXPECT_EQ(broken.error(), FrameError::BadMagic);
    EXPECT_EQ(broken.bodySpace(100).first, nullptr) << "failed parser";
}

TEST(FrameBody, RecycledBodiesCarryTheNextFramesAlsoAcrossSmallOnes)
{
    RequestParser parser;
    const std::vector<std::uint8_t> first = pattern(1u << 20, 1);
    RequestParser::Frame frame = receiveInPlace(parser, playRequest(first), 1u << 16);
    const std::uint8_t* memory = frame.body.data();
    // Gives the 1 MiB body back to the parser for reuse by later frames.
    parser.recycle(std::move(frame.body));

    // A status query between two blocks has its own small body.
    RequestHeader status;
    status.code = IOCTL_QV_WRITE_FPGA_REGS;
    const std::uint8_t word[4] = {1, 2, 3, 4};
    // A small frame arriving whole through `feed` receives its own memory, not the large recycled
    // buffer.
    const std::vector<std::uint8_t> small = encodeRequest(status, word, sizeof(word));
    EXPECT_EQ(parser.feed(small.data(), small.size()), small.size());
    RequestParser::Frame query = parser.takeFrame();
    EXPECT_EQ(query.body, std::vector<std::uint8_t>(word, word + 4));
    EXPECT_NE(query.body.data(), memory);
    // Recycling the small body too must not push out the large one kept from before.
    parser.recycle(std::move(query.body));

    // The second body is 188 bytes short of 1 MiB, so it fits in the recycled buffer. The same
    // address proves that buffer was reused.
    const std::vector<std::uint8_t> second = pattern((1u << 20) - 188, 77);
    frame = receiveInPlace(parser, playRequest(second), 1u << 16);
    EXPECT_EQ(frame.body.data(), memory) << "the large body was not reused";
    EXPECT_TRUE(frame.body == second);
}

TEST(ReplyBufferTest, BuildsTheSameFramesAsAppendReplyAndKeepsItsMemory)
{
    struct Case {
        NtStatus status;
        std::size_t capacity;
        std::size_t written;
    };
    // The cases cover an empty reply, a full 100000-byte output, an error with space prepared but
    // nothing written, 10 bytes written into 4096 of space, and a second error status.
    const Case cases[] = {{STATUS_SUCCESS, 0, 0}, {STATUS_SUCCESS, 100000, 100000}, {STATUS_INVALID_PARAMETER, 64, 0},
                          {STATUS_SUCCESS, 4096, 10}, {STATUS_UNSUCCESSFUL, 0, 0}};
    ReplyBuffer reply;
    const std::uint8_t* memory = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        const std::vector<std::uint8_t> output = pattern(c.written, static_cast<std::uint8_t>(c.capacity));
        std::uint8_t* area = reply.prepare(c.capacity);
        ASSERT_NE(area, nullptr);
        std::copy(output.begin(), output.end(), area);
        reply.finish(c.status, c.written);
        std::vector<std::uint8_t> expected;
        appendReply(expected, c.status, output.data(), output.size());
        EXPECT_EQ(std::vector<std::uint8_t>(reply.data(), reply.data() + reply.size()), expected);
        // The 100000-byte case sets the largest capacity. Each later, smaller reply must be built
        // in the same memory. Cases before it are not checked.
        if (c.capacity == 100000) {
            memory = reply.data();
        } else if (memory) {
            EXPECT_EQ(reply.data(), memory) << "smaller replies reuse the memory";
        }
    }
}

// A listening socket in a private directory that plays the daemon with prepared bytes.
class FakeDaemon {
public:
    FakeDaemon()
    {
        // `mkdtemp` fills in the X characters in this local array and returns it. The socket is
        // placed inside the new directory.
        char pattern[] = "/tmp/qvusb-channel-XXXXXX";
        m_directory = ::mkdtemp(pattern);
        m_path = m_directory + "/socket";
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // A backlog of one is enough, because each test connects a single client.
        EXPECT_EQ(::listen(m_listener, 1), 0);
    }
    ~FakeDaemon()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        ::close(m_listener);
        std::error_code ignored;
        // Errors are ignored, so cleanup never throws from the destructor.
        std::filesystem::remove_all(m_directory, ignored);
    }

    const std::string& path() const { return m_path; }
    // Blocks until the client connects. Tests call it either on a separate thread or after the
    // client has already connected.
    void accept() { m_peer = ::accept(m_listener, nullptr, nullptr); }
    void hangUp()
    {
        ::close(m_peer);
        m_peer = -1;
    }
    void send(const std::vector<std::uint8_t>& bytes)
    {
        // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. A short or failed send
        // fails the test.
        ASSERT_EQ(::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `length` bytes have arrived or the peer closes or fails. The result is cut to
    // what arrived, so a short vector shows an early close.
    std::vector<std::uint8_t> receive(std::size_t length)
    {
        std::vector<std::uint8_t> bytes(length);
        std::size_t at = 0;
        while (at < length) {
            const ssize_t got = ::recv(m_peer, bytes.data() + at, length - at, 0);
            if (got <= 0)
                break;
            at += static_cast<std::size_t>(got);
        }
        bytes.resize(at);
        return bytes;
    }

private:
    std::string m_directory;
    std::string m_path;
    int m_listener = -1;
    int m_peer = -1;
};

std::vector<std::uint8_t> replyBytes(NtStatus status, const std::vector<std::uint8_t>& output)
{
    std::vector<std::uint8_t> bytes;
    appendReply(bytes, status, output.data(), output.size());
    return bytes;
}

TEST(SocketChannelPipelining, RepliesThatArriveTogetherAreReturnedOneByOne)
{
    // The four replies are empty, 3 bytes, 200000 bytes and 1 byte, each with its own status.
    const std::vector<std::uint8_t> outputs[] = {{}, {1, 2, 3}, pattern(200000, 5), {9}};
    const NtStatus statuses[] = {STATUS_SUCCESS, STATUS_INVALID_PARAMETER, STATUS_SUCCESS, STATUS_UNSUCCESSFUL};
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto bytes = replyBytes(statuses[i], outputs[i]);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // Where the stream is cut before the client reads: all at once, inside a header, inside a
    // body, and right after the first reply.
    for (const std::size_t cut : {stream.size(), std::size_t{kReplyHeaderSize + 5}, std::size_t{2 * kReplyHeaderSize + 3 + 1000},
                                  std::size_t{kReplyHeaderSize}}) {
        SCOPED_TRACE(cut);
        FakeDaemon daemon;
        SocketChannel channel;
        // The stream goes out in two sends split at `cut`, so the client gets several replies, or
        // part of one, in a single read.
        std::thread writer([&] {
            daemon.accept();
            daemon.send(std::vector<std::uint8_t>(stream.begin(), stream.begin() + static_cast<long>(cut)));
            daemon.send(std::vector<std::uint8_t>(stream.begin() + static_cast<long>(cut), stream.end()));
        });
        ASSERT_EQ(channel.connect(daemon.path(), 5s), ChannelResult::Ok);
        for (std::size_t i = 0; i < 4; ++i) {
            ChannelReply reply;
            ASSERT_EQ(channel.receiveReply(reply, 5s), ChannelResult::Ok) << "reply " << i;
            EXPECT_EQ(reply.status, statuses[i]);
            EXPECT_TRUE(reply.output == outputs[i]) << "reply " << i;
        }
        // Reading every buffered reply leaves the channel connected.
        EXPECT_TRUE(channel.isConnected());
        writer.join();
    }
}

TEST(SocketChannelPipelining, GarbageAfterAReplyEndsTheChannelAtTheNextReceive)
{
    FakeDaemon daemon;
    SocketChannel channel;
    std::vector<std::uint8_t> stream = replyBytes(STATUS_SUCCESS, {4});
    // These bytes follow a valid reply but do not form a valid reply header.
    stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0});
    std::thread writer([&] {
        daemon.accept();
        daemon.send(stream);
    });
    ASSERT_EQ(channel.connect(daemon.path(), 5s), ChannelResult::Ok);
    ChannelReply reply;
    // The first receive returns the good reply even though the bad bytes may already be buffered.
    // Only the next receive reads them and closes the channel.
    EXPECT_EQ(channel.receiveReply(reply, 5s), ChannelResult::Ok);
    EXPECT_EQ(reply.output, std::vector<std::uint8_t>{4});
    EXPECT_EQ(channel.receiveReply(reply, 5s), ChannelResult::BadReply);
    EXPECT_FALSE(channel.isConnected());
    writer.join();
}

TEST(SocketChannelPipelining, ARefusalThatCameBeforeTheRequestIsItsAnswer)
{
    // The daemon answers a peer it refuses at once and closes, possibly before the request is
    // sent; the request then cannot go out, and the refusal is the answer all the same.
    FakeDaemon daemon;
    SocketChannel channel;
    ASSERT_EQ(channel.connect(daemon.path(), 5s), ChannelResult::Ok);
    // The refusal is sent and the connection closed before the client sends anything.
    daemon.accept();
    daemon.send(replyBytes(STATUS_ACCESS_DENIED, {}));
    daemon.hangUp();
    ChannelReply reply;
    // Sending the request fails, but the reply that was already buffered is returned as the
    // answer, so the call succeeds.
    ASSERT_EQ(channel.transact(FrameKind::Open, 0, nullptr, 0, 0, reply, 5s), ChannelResult::Ok);
    EXPECT_EQ(reply.status, STATUS_ACCESS_DENIED);
    // Once that buffered reply has been used, the channel is closed.
    EXPECT_EQ(channel.transact(FrameKind::Open, 0, nullptr, 0, 0, reply, 5s), ChannelResult::Closed);
}

TEST(SocketChannelPipelining, RequestsGoOutAsEncodedWhateverTheirParts)
{
    struct Case {
        std::uint32_t code;
        std::size_t input;
        std::uint32_t capacity;
        bool second;
    };
    // The third case passes no second buffer for a code that carries data there. The encoded
    // request, which also uses a null pointer, shows what the channel must send.
    const Case cases[] = {
        {IOCTL_QV_WRITE_PLAY_DATA, 1u << 20, 0, false},        // large input
        {IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT, 0, 300000, true}, // data buffer only
        {IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT, 0, 1000, false},  // data buffer missing: zeros
        {IOCTL_QV_READ_RECORD_DATA, 0, 1u << 20, false},       // capacity only
        {IOCTL_QV_WRITE_FPGA_REGS, 8, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<std::uint8_t> input = pattern(c.input, 1);
        const std::vector<std::uint8_t> second = pattern(c.capacity, 2);
        RequestHeader header;
        header.code = c.code;
        header.outputCapacity = c.capacity;
        const std::vector<std::uint8_t> expected =
            encodeRequest(header, input.data(), input.size(), c.second ? second.data() : nullptr);
        FakeDaemon daemon;
        std::vector<std::uint8_t> received;
        // The peer reads exactly the expected number of bytes before replying, so `transact` has
        // its answer and `received` can be compared after the join.
        std::thread peer([&] {
            daemon.accept();
            received = daemon.receive(expected.size());
            daemon.send(replyBytes(STATUS_SUCCESS, {}));
        });
        SocketChannel channel;
        ASSERT_EQ(channel.connect(daemon.path(), 5s), ChannelResult::Ok);
        ChannelReply reply;
        EXPECT_EQ(channel.transact(FrameKind::Ioctl, c.code, input.data(), input.size(), c.capacity, reply, 5s,
                                   c.second ? second.data() : nullptr),
                  ChannelResult::Ok);
        peer.join();
        EXPECT_TRUE(received == expected);
    }
}

TEST(DaemonOptionsTest, InputBitrateReachesEveryEmulatedBoard)
{
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
        std::uint64_t rate;
    };
    // The accepted rates go from 1 to 480000000. Zero, values above that limit, a non-integer, a
    // negative value and a missing value are refused. Giving a rate without `--emulate` is also
    // refused.
    const Case cases[] = {
        {{"--emulate", "44,61", "--input-bitrate", "214000000"}, true, 214000000},
        {{"--input-bitrate", "1", "--emulate", "44"}, true, 1},
        {{"--emulate", "44", "--input-bitrate", "480000000"}, true, 480000000},
        {{"--emulate", "44"}, true, 0},
        {{"--emulate", "44", "--input-bitrate", "0"}, false, 0},
        {{"--emulate", "44", "--input-bitrate", "480000001"}, false, 0},
        {{"--emulate", "44", "--input-bitrate", "2e8"}, false, 0},
        {{"--emulate", "44", "--input-bitrate", "-5"}, false, 0},
        {{"--emulate", "44", "--input-bitrate"}, false, 0},
        {{"--input-bitrate", "1000"}, false, 0}, // only emulated boards have a settable input
    };
    for (const Case& c : cases) {
        std::string joined;
        // The joined arguments only label the trace, so a failing case can be found.
        for (const std::string& argument : c.arguments)
            joined += argument + " ";
        SCOPED_TRACE(joined);
        std::string error;
        const auto options = parseDaemonOptions(c.arguments, error);
        ASSERT_EQ(options.has_value(), c.accepted) << error;
        if (!options) {
            // Every refusal comes with a non-empty error message.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(options->inputBitrate, c.rate);
        ASSERT_FALSE(options->emulatedBoards.empty());
        for (const EmulatedBoardChoice& board : options->emulatedBoards)
            EXPECT_EQ(board.inputBitrate, c.rate);
    }
    EXPECT_NE(daemonUsage().find("--input-bitrate"), std::string::npos);
}

TEST(DaemonOptionsTest, EmulatedBoardsReportTheInputBitrateTheyWereGiven)
{
    char directory[] = "/tmp/qvusb-rate-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    for (const std::uint64_t rate : {std::uint64_t{0}, std::uint64_t{214000000}, std::uint64_t{1000000}}) {
        SCOPED_TRACE(rate);
        EmulatedBoardChoice choice(44);
        choice.inputBitrate = rate;
        EmulatedBoards boards(directory, {choice});
        std::string error;
        ASSERT_TRUE(boards.start(error, false)) << error;
        DriverDevice& driver = *boards.boards()[0].driver;
        // The handle is opened before the control call and closed before the boards stop.
        ASSERT_TRUE(ntSuccess(driver.open()));
        std::uint8_t registers[64] = {};
        std::uint32_t returned = 0;
        ASSERT_TRUE(ntSuccess(
            driver.deviceControl(IOCTL_QV_READ_FPGA_REGS, nullptr, 0, registers, sizeof(registers), returned)));
        // At least 40 bytes, meaning ten 4-byte words, are needed so that words 8 and 9 can be
        // read.
        ASSERT_GE(returned, 40u);
        const auto word = [&](unsigned index) { return frame_detail::getLe32(registers + 4 * index); };
        // Bytes per interval of 27 MHz ticks, as the board measures its input.
        ASSERT_NE(word(9), 0u);
        // Word 9 is a tick count at 27 MHz. The low 29 bits of word 8 are bytes received in that
        // time, so the rate in bits per second is bytes × 8 × 27e6 / ticks. For example,
        // 26,750,000 bytes over 27,000,000 ticks gives 214,000,000 bit/s.
        const double measured = (word(8) & 0x1FFFFFFFu) * 8.0 * 27e6 / word(9);
        // With no rate given, the board uses its own default input rate. The measured result must
        // be within 100 bit/s of the expected rate.
        EXPECT_NEAR(measured, rate == 0 ? 31664240.0 : static_cast<double>(rate), 100.0);
        driver.close();
        boards.stop();
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

} // namespace
} // namespace qvusb
