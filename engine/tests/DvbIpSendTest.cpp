// The DVB-over-IP sender on loopback: what it puts on the wire (datagram sizes, whole packets,
// the RTP header field by field), how it joins blocks, and when it starts sending.

#include "engine/DvbIpSendForwarder.h"
#include "engine/DvbIpSendThread.h"
#include "engine/UdpSocket.h"

#include "DatagramCapture.h"
#include "PacedStreamSender.h"

#include "streamlens/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zem::engine::CDvbIpSendThread;
using zem::engine::CUdpSocket;
using zem::engine::test::CapturedDatagram;
using zem::engine::test::ContinuousCapture;
using zem::engine::test::Datagram;
using zem::engine::test::DatagramCapture;
using zem::engine::test::PacedStreamSender;
using streamlens::test::Bytes;

constexpr std::size_t kHeadroom = 512;
constexpr std::uint32_t kLoopback = 0x7F000001;

// count packets whose bytes differ from packet to packet, so that a lost, doubled or moved packet
// shows.
Bytes makeStream(int count, int packetSize)
{
    Bytes stream;
    for (int i = 0; i < count; ++i) {
        const Bytes p = streamlens::test::packet(0x100 + i % 7, i & 15, packetSize, static_cast<std::uint8_t>(i * 31));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    return stream;
}

// Hands stream to the sender as the engines do: blocks with headroom in front.
void writeInBlocks(CDvbIpSendThread& sender, const std::uint8_t* data, std::size_t size, std::size_t blockSize)
{
    std::vector<std::uint8_t> buffer(kHeadroom + blockSize);
    for (std::size_t offset = 0; offset < size; offset += blockSize) {
        const std::size_t n = std::min(blockSize, size - offset);
        std::memcpy(buffer.data() + kHeadroom, data + offset, n);
        ASSERT_EQ(sender.write(buffer.data() + kHeadroom, static_cast<unsigned>(n)), 1) << "block at " << offset;
    }
}

bool waitDrained(const CDvbIpSendThread& sender)
{
    for (int i = 0; i < 3000 && !sender.isDrained(); ++i)
        std::this_thread::sleep_for(5ms);
    return sender.isDrained();
}

std::uint32_t bigEndian(const Datagram& d, std::size_t offset, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | d[offset + static_cast<std::size_t>(i)];
    return value;
}

struct WireCase {
    const char* name;
    int packetSize;
    bool rtp;
    std::size_t blockSize;
    std::size_t datagramSize;
};

class DvbIpSendWire : public testing::TestWithParam<WireCase> {};

TEST_P(DvbIpSendWire, SevenWholePacketsPerDatagramAndTheRtpHeaderExactly)
{
    const WireCase& c = GetParam();
    constexpr int kDatagrams = 60;
    constexpr std::uint32_t kBitrate = 20'000'000;
    // Three packets more than whole datagrams: the end of the stream leaves in a shorter one.
    const Bytes stream = makeStream(kDatagrams * 7 + 3, c.packetSize);

    DatagramCapture capture;
    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, capture.port(), c.rtp ? 1 : 0);
    sender.setRate(static_cast<int>(kBitrate), static_cast<unsigned>(c.packetSize));
    const std::uint16_t firstSequence = sender.rtpSource().peekSequence();
    ASSERT_EQ(sender.start(), 1);
    EXPECT_EQ(sender.openError(), "");
    writeInBlocks(sender, stream.data(), stream.size(), c.blockSize);
    sender.endOfInput();
    ASSERT_TRUE(waitDrained(sender));
    const auto& datagrams = capture.collect(kDatagrams + 1, 2000ms);
    sender.stop();

    ASSERT_EQ(datagrams.size(), std::size_t{kDatagrams + 1});
    const std::size_t header = c.rtp ? 12 : 0;
    const std::size_t payload = 7 * static_cast<std::size_t>(c.packetSize);
    Bytes received;
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const Datagram& d = datagrams[k];
        const std::size_t expectedSize = k < kDatagrams ? c.datagramSize : header + 3 * static_cast<std::size_t>(c.packetSize);
        ASSERT_EQ(d.size(), expectedSize) << "datagram " << k;
        for (std::size_t p = header; p < d.size(); p += static_cast<std::size_t>(c.packetSize))
            ASSERT_EQ(d[p], 0x47) << "datagram " << k << " byte " << p;
        received.insert(received.end(), d.begin() + static_cast<long>(header), d.end());
        if (!c.rtp)
            continue;
        EXPECT_EQ(d[0], 0x80) << "version 2, no padding, extension or CSRC";
        EXPECT_EQ(d[1], 0xA1) << "marker and payload type 33";
        EXPECT_EQ(bigEndian(d, 2, 2), static_cast<std::uint16_t>(firstSequence + k)) << "datagram " << k;
        const std::uint64_t ticks = std::uint64_t{k} * payload * 8 * 90000 / kBitrate;
        EXPECT_EQ(bigEndian(d, 4, 4), static_cast<std::uint32_t>(ticks)) << "datagram " << k;
        EXPECT_EQ(bigEndian(d, 8, 4), sender.rtpSource().ssrc());
    }
    EXPECT_LE(sender.rtpSource().ssrc(), 32767u);
    EXPECT_EQ(received, stream);
    EXPECT_EQ(sender.counters().datagrams, std::uint64_t{kDatagrams + 1});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DvbIpSendWire,
    testing::Values(WireCase{"Udp188", 188, false, 7 * 188 * 8, 1316}, WireCase{"Rtp188", 188, true, 7 * 188 * 8, 1328},
                    WireCase{"Udp204", 204, false, 7 * 204 * 8, 1428}, WireCase{"Rtp204", 204, true, 7 * 204 * 8, 1440},
                    // Blocks that cut packets: the cut-off part waits for the next block.
                    WireCase{"Rtp188CutBlocks", 188, true, 1000, 1328}, WireCase{"Udp204CutBlocks", 204, false, 333, 1428},
                    // At least three packets long but shorter than the rest of the cut packet and
                    // three more: the next sync lies past where a search for three could look.
                    WireCase{"Rtp188ShortCutBlocks", 188, true, 3 * 188 + 50, 1328},
                    WireCase{"Udp204ShortCutBlocks", 204, false, 3 * 204 + 50, 1428}),
    [](const testing::TestParamInfo<WireCase>& param) { return std::string(param.param.name); });

TEST(DvbIpSend, SequenceRunsOnAcrossStopAndStart)
{
    DatagramCapture capture;
    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, capture.port(), 1);
    sender.setRate(10'000'000, 188);
    const Bytes stream = makeStream(14, 188);
    for (int run = 0; run < 2; ++run) {
        sender.start();
        writeInBlocks(sender, stream.data(), stream.size(), stream.size());
        sender.endOfInput();
        ASSERT_TRUE(waitDrained(sender));
        sender.stop();
    }
    const auto& datagrams = capture.collect(4, 2000ms);
    ASSERT_EQ(datagrams.size(), 4u);
    for (std::size_t k = 1; k < 4; ++k)
        EXPECT_EQ(bigEndian(datagrams[k], 2, 2), static_cast<std::uint16_t>(bigEndian(datagrams[0], 2, 2) + k));
}

TEST(DvbIpSend, WritesWhileStoppedAreRefused)
{
    CDvbIpSendThread sender;
    sender.setRate(10'000'000, 188);
    Bytes buffer(kHeadroom + 188 * 7);
    const Bytes stream = makeStream(7, 188);
    std::copy(stream.begin(), stream.end(), buffer.begin() + kHeadroom);
    EXPECT_EQ(sender.write(buffer.data() + kHeadroom, 188 * 7), 0);
    sender.start();
    sender.stop();
    EXPECT_EQ(sender.write(buffer.data() + kHeadroom, 188 * 7), 0);
}

TEST(DvbIpSend, ABlockThatDoesNotContinueDropsTheCutPacketAndItsOwnBytesBeforeTheSync)
{
    const Bytes stream = makeStream(28, 188);
    // First block: 10 whole packets and 100 bytes of the 11th. Second: 50 stray bytes, then
    // packets 14 .. 27 whole: its sync is not where the cut packet would end.
    Bytes second(50, 0x47);
    second.insert(second.end(), stream.begin() + 14 * 188, stream.end());

    DatagramCapture capture;
    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, capture.port(), 0);
    sender.setRate(10'000'000, 188);
    sender.start();
    writeInBlocks(sender, stream.data(), 10 * 188 + 100, 10 * 188 + 100);
    writeInBlocks(sender, second.data(), second.size(), second.size());
    sender.endOfInput();
    ASSERT_TRUE(waitDrained(sender));
    const auto& datagrams = capture.collect(4, 2000ms);
    sender.stop();

    Bytes received;
    for (const Datagram& d : datagrams)
        received.insert(received.end(), d.begin(), d.end());
    Bytes expected(stream.begin(), stream.begin() + 10 * 188);
    expected.insert(expected.end(), stream.begin() + 14 * 188, stream.end());
    EXPECT_EQ(received, expected);
}

TEST(DvbIpSend, NothingLeavesBeforeTheRingIsMoreThanHalfFull)
{
    DatagramCapture capture;
    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, capture.port(), 0);
    sender.setRate(100'000'000, 188);
    sender.start();
    // Exactly half the ring in whole packets and a few bytes short of it: not yet.
    const std::size_t half = CDvbIpSendThread::kRingSize / 2;
    const Bytes block = makeStream(7 * 100, 188);
    std::size_t written = 0;
    while (written + block.size() <= half) {
        writeInBlocks(sender, block.data(), block.size(), block.size());
        written += block.size();
    }
    EXPECT_TRUE(capture.collect(1, 300ms).empty()) << written << " bytes in the ring";
    EXPECT_FALSE(sender.counters().prefilled);
    writeInBlocks(sender, block.data(), block.size(), block.size());
    EXPECT_EQ(capture.collect(10, 2000ms).size(), 10u);
    EXPECT_TRUE(sender.counters().prefilled);
    sender.stop();
}

// Writes whole datagrams of packets until the ring holds more than its prefill.
std::size_t writePastThePrefill(CDvbIpSendThread& sender)
{
    const Bytes block = makeStream(7 * 1000, 188);
    std::size_t written = 0;
    while (written <= CDvbIpSendThread::kRingSize / 2) {
        writeInBlocks(sender, block.data(), block.size(), block.size());
        written += block.size();
    }
    return written;
}

TEST(DvbIpSend, AfterAStallOnlyWholeDatagramsLeave)
{
    ContinuousCapture capture;
    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, capture.port(), 0);
    sender.setRate(200'000'000, 188);
    ASSERT_EQ(sender.start(), 1);
    writePastThePrefill(sender);
    ASSERT_TRUE(waitDrained(sender));
    // The source stalls with the ring empty, then brings three packets, and the other four of a
    // datagram only after many turns: the three wait for them.
    Bytes tail;
    for (int i = 0; i < 7; ++i) {
        const Bytes p = streamlens::test::packet(0x555, i, 188, static_cast<std::uint8_t>(i));
        tail.insert(tail.end(), p.begin(), p.end());
    }
    writeInBlocks(sender, tail.data(), 3 * 188, 3 * 188);
    std::this_thread::sleep_for(50ms);
    writeInBlocks(sender, tail.data() + 3 * 188, 4 * 188, 4 * 188);
    auto tailArrived = [&] {
        for (const CapturedDatagram& d : capture.datagrams())
            if (std::equal(d.bytes.end() - 188, d.bytes.end(), tail.end() - 188))
                return true;
        return false;
    };
    for (int i = 0; i < 2000 && !tailArrived(); ++i)
        std::this_thread::sleep_for(5ms);
    sender.stop();
    const std::vector<CapturedDatagram> datagrams = capture.datagrams();
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(datagrams.back().bytes, tail);
    for (std::size_t k = 0; k < datagrams.size(); ++k)
        ASSERT_EQ(datagrams[k].bytes.size(), 1316u) << "datagram " << k << " of " << datagrams.size();
}

TEST(DvbIpSend, AStalledSourceShowsUnderflowAndTheBacklogIsNotBurstOut)
{
    constexpr int kRate = 214'000'000;
    // Read while the sender runs: a burst of this rate does not fit an ordinary user's socket.
    ContinuousCapture capture;
    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, capture.port(), 1);
    sender.setRate(kRate, 188);
    sender.start();
    // More than the prefill, then nothing: the source stalls.
    writePastThePrefill(sender);
    ASSERT_TRUE(waitDrained(sender));
    for (int i = 0; i < 400 && !sender.isUnderflow(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sender.status() & CDvbIpSendThread::kStatusUnderflow, CDvbIpSendThread::kStatusUnderflow);
    // After a ring's worth of due bytes (1.2 s at this rate) the sender waits and starts its pacing
    // afresh: what comes next is paced from zero, its RTP time too, not sent as a catch-up burst.
    std::this_thread::sleep_for(1600ms);
    Bytes more;
    for (int i = 0; i < 7 * 10; ++i) {
        const Bytes p = streamlens::test::packet(0x555, i & 15, 188, static_cast<std::uint8_t>(i));
        more.insert(more.end(), p.begin(), p.end());
    }
    writeInBlocks(sender, more.data(), more.size(), more.size());
    auto isMore = [](const CapturedDatagram& d) { return ((d.bytes[13] & 0x1F) << 8 | d.bytes[14]) == 0x555; };
    auto moreArrived = [&] {
        const auto datagrams = capture.datagrams();
        return std::count_if(datagrams.begin(), datagrams.end(), isMore) == 10;
    };
    for (int i = 0; i < 2000 && !moreArrived(); ++i)
        std::this_thread::sleep_for(5ms);
    sender.stop();

    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> after;
    for (const CapturedDatagram& d : capture.datagrams())
        (isMore(d) ? after : before).push_back(bigEndian(d.bytes, 4, 4));
    ASSERT_FALSE(before.empty());
    EXPECT_NE(*std::max_element(before.begin(), before.end()), 0u) << "the stream before the stall ran on";
    ASSERT_EQ(after.size(), 10u);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(after[k], k * 1316 * 8 * 90000 / kRate) << "datagram " << k << " after the stall";
}

TEST(DvbIpSend, ANewPacketSizeGivesDatagramsOfSevenNewPacketsAndTheRtpClockRunsOn)
{
    constexpr std::uint64_t kRate = 10'000'000;
    DatagramCapture capture;
    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, capture.port(), 1);
    // Started before the stream's format is known, as the dialog may: 0 reads as 188.
    sender.setRate(static_cast<int>(kRate), 0);
    sender.start();
    sender.endOfInput();
    const Bytes first = makeStream(14, 188);
    writeInBlocks(sender, first.data(), first.size(), first.size());
    ASSERT_TRUE(waitDrained(sender));
    sender.setRate(static_cast<int>(kRate), 204);
    const Bytes second = makeStream(14, 204);
    writeInBlocks(sender, second.data(), second.size(), second.size());
    ASSERT_TRUE(waitDrained(sender));
    const auto& datagrams = capture.collect(4, 2000ms);
    sender.stop();
    ASSERT_EQ(datagrams.size(), 4u);
    EXPECT_EQ(datagrams[0].size(), 12u + 1316);
    EXPECT_EQ(datagrams[1].size(), 12u + 1316);
    EXPECT_EQ(Datagram(datagrams[2].begin() + 12, datagrams[2].end()), Datagram(second.begin(), second.begin() + 1428));
    EXPECT_EQ(Datagram(datagrams[3].begin() + 12, datagrams[3].end()), Datagram(second.begin() + 1428, second.end()));
    // The 90 kHz time of the bytes before each datagram, across the change of packet size.
    const std::uint64_t bytesBefore[] = {0, 1316, 2 * 1316, 2 * 1316 + 1428};
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(bigEndian(datagrams[k], 4, 4), bytesBefore[k] * 8 * 90000 / kRate) << "datagram " << k;
}

// The rate steps of a recording (the measured input rate every 100 ms) and of the network play's
// rate control: R and R + 1 in turn. The output keeps the mean rate and the RTP clock runs on.
TEST(DvbIpSend, RateChangesKeepTheScheduleAndTheRtpClock)
{
    constexpr int kRate = 5'000'000;
    constexpr int kChanges = 40;
    ContinuousCapture capture;
    PacedStreamSender source(makeStream(7 * 1000, 188), capture.port(), true, kRate);
    ASSERT_TRUE(source.isSending());
    // The source fills the ring faster than real time; sending begins once it is half full.
    ASSERT_TRUE(capture.waitFor(1, 60s));
    for (int i = 0; i < kChanges; ++i) {
        source.sender().setRate(kRate + (i + 1) % 2, 188);
        std::this_thread::sleep_for(100ms);
    }
    const std::vector<CapturedDatagram> datagrams = capture.datagrams();
    ASSERT_GT(datagrams.size(), 1000u) << "four seconds at 5 Mbit/s are some 1900 datagrams";

    // Each timestamp step is one payload's duration at R or R + 1 (189.504 ticks), whole ticks.
    const double longest = 1316.0 * 8 * 90000 / kRate;
    const double shortest = 1316.0 * 8 * 90000 / (kRate + 1);
    std::uint64_t ticks = 0;  // since the first datagram, unwrapped
    std::vector<double> lateness;  // arrival against the RTP time, s
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const Datagram& d = datagrams[k].bytes;
        ASSERT_EQ(d.size(), 1328u) << "datagram " << k;
        if (k > 0) {
            const Datagram& previous = datagrams[k - 1].bytes;
            ASSERT_EQ(bigEndian(d, 2, 2), static_cast<std::uint16_t>(bigEndian(previous, 2, 2) + 1))
                << "datagram " << k;
            const std::uint32_t step = bigEndian(d, 4, 4) - bigEndian(previous, 4, 4);
            ASSERT_GE(step, static_cast<std::uint32_t>(std::floor(shortest))) << "datagram " << k;
            ASSERT_LE(step, static_cast<std::uint32_t>(std::ceil(longest))) << "datagram " << k;
            ticks += step;
        }
        lateness.push_back(static_cast<double>(datagrams[k].arrivalNs - datagrams[0].arrivalNs) / 1e9 -
                           static_cast<double>(ticks) / 90000);
    }
    // The RTP clock against the bytes: the mean rate.
    const double bytes = 1316.0 * static_cast<double>(datagrams.size() - 1);
    const double rtpRate = bytes * 8 / (static_cast<double>(ticks) / 90000);
    EXPECT_NEAR(rtpRate, kRate + 0.5, kRate * 100e-6);
    // The wire against the RTP clock: how early each datagram left at best, in the first second
    // and in the last. A datagram may leave up to a millisecond early and any amount late (a busy
    // machine), so the earliest of each second is where the schedule stands; it must not drift.
    const std::int64_t span = datagrams.back().arrivalNs - datagrams.front().arrivalNs;
    double firstEarliest = 1e9;
    double lastEarliest = 1e9;
    for (std::size_t k = 0; k < datagrams.size(); ++k) {
        const std::int64_t at = datagrams[k].arrivalNs - datagrams.front().arrivalNs;
        if (at < 1'000'000'000)
            firstEarliest = std::min(firstEarliest, lateness[k]);
        if (at > span - 1'000'000'000)
            lastEarliest = std::min(lastEarliest, lateness[k]);
    }
    const double drift = (lastEarliest - firstEarliest) / (static_cast<double>(span) / 1e9 - 1);
    EXPECT_LT(std::abs(drift), 100e-6) << "the wire runs " << drift * 1e6 << " ppm off the RTP clock";
}

TEST(DvbIpSend, MulticastLeavesByTheInterfaceWithItsTtl)
{
    constexpr std::uint32_t kGroup = 0xEFFF0107;  // 239.255.1.7
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kGroup);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ip_mreqn join{};
    join.imr_multiaddr.s_addr = htonl(kGroup);
    join.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no multicast group can be joined on lo here: " << std::strerror(errno);
    }

    CDvbIpSendThread sender;
    sender.setDestination(kGroup, ntohs(local.sin_port), 0);
    sender.setMulticast(3, "lo");
    sender.setRate(10'000'000, 188);
    sender.start();
    ASSERT_EQ(sender.openError(), "");
    const Bytes stream = makeStream(7, 188);
    writeInBlocks(sender, stream.data(), stream.size(), stream.size());
    sender.endOfInput();
    ASSERT_TRUE(waitDrained(sender));
    sender.stop();

    pollfd waiting{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 2000), 1) << "nothing arrived on lo";
    std::uint8_t data[2048];
    int ttl = -1;
    const ssize_t n = zem::engine::test::receiveWithControl(fd, data, sizeof data, [&](const cmsghdr& c) {
        if (c.cmsg_level == IPPROTO_IP && c.cmsg_type == IP_TTL)
            std::memcpy(&ttl, CMSG_DATA(&c), sizeof ttl);
    });
    ::close(fd);
    ASSERT_EQ(n, 1316);
    EXPECT_EQ(Datagram(data, data + n), stream);
    EXPECT_EQ(ttl, 3);
}

TEST(DvbIpSend, AnUnknownInterfaceIsReported)
{
    CDvbIpSendThread sender;
    sender.setDestination(0xEFFF0107, 5000, 0);
    sender.setMulticast(1, "nosuch0");
    EXPECT_EQ(sender.start(), 1);
    EXPECT_EQ(sender.openError(), "there is no network interface nosuch0");
    sender.stop();
}

TEST(DvbIpSend, AsAForwarderItTakesTheEnginesFormatAndBlocks)
{
    DatagramCapture capture;
    CDvbIpSendThread sender;
    zem::engine::DvbIpSendForwarder forwarder(sender);
    sender.setDestination(kLoopback, capture.port(), 0);
    sender.start();
    sender.endOfInput();
    forwarder.setStreamFormat(12'345'678.9, 204);
    forwarder.start();  // the engines' start and stop leave the output alone
    const Bytes stream = makeStream(28, 204);
    // Blocks cut inside packets, each with the engines' headroom; one without enough is dropped.
    std::vector<std::uint8_t> buffer(kHeadroom + stream.size());
    const std::size_t cuts[] = {0, 1000, 2500, stream.size()};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        std::memcpy(buffer.data() + kHeadroom, stream.data() + cuts[i], cuts[i + 1] - cuts[i]);
        forwarder.data(buffer.data() + kHeadroom, cuts[i + 1] - cuts[i], kHeadroom);
    }
    forwarder.data(buffer.data() + kHeadroom, 7 * 204, 100);
    forwarder.stop();
    ASSERT_TRUE(waitDrained(sender));
    const auto& datagrams = capture.collect(5, 1000ms);
    sender.stop();
    Bytes received;
    for (const Datagram& d : datagrams)
        received.insert(received.end(), d.begin(), d.end());
    EXPECT_EQ(datagrams.size(), 4u);
    EXPECT_EQ(received, stream);
}

// The engines hand on the decoder's packet size, 0 while it searches for sync.
struct FormatCase {
    const char* name;
    std::vector<int> packetSizes;  // handed to the forwarder in turn
    int streamPacketSize;          // of the stream that moves
    bool ringKept;                 // what the first block left in the ring stays after the last size
};

class DvbIpSendForwarderFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(DvbIpSendForwarderFormat, APacketSizeOfZeroKeepsTheKnownOne)
{
    const FormatCase& c = GetParam();
    DatagramCapture capture;
    CDvbIpSendThread sender;
    zem::engine::DvbIpSendForwarder forwarder(sender);
    sender.setDestination(kLoopback, capture.port(), 0);
    ASSERT_EQ(sender.start(), 1);
    const int firstSize = c.packetSizes.front() == 0 ? 188 : c.packetSizes.front();
    forwarder.setStreamFormat(10'000'000, c.packetSizes.front());
    std::vector<std::uint8_t> buffer(kHeadroom + 14 * 204);
    auto forward = [&](int packetSize) {
        const Bytes stream = makeStream(14, packetSize);
        std::copy(stream.begin(), stream.end(), buffer.begin() + kHeadroom);
        forwarder.data(buffer.data() + kHeadroom, stream.size(), kHeadroom);
    };
    // Nothing leaves before the prefill or the end of the input: the ring keeps what came.
    forward(firstSize);
    ASSERT_EQ(sender.counters().ringFill, 14u * static_cast<unsigned>(firstSize));
    for (std::size_t i = 1; i < c.packetSizes.size(); ++i)
        forwarder.setStreamFormat(10'000'000, c.packetSizes[i]);
    EXPECT_EQ(sender.counters().ringFill, c.ringKept ? 14u * static_cast<unsigned>(firstSize) : 0u);

    forward(c.streamPacketSize);
    sender.endOfInput();
    ASSERT_TRUE(waitDrained(sender));
    const std::size_t expected = c.ringKept ? 4 : 2;
    const auto& datagrams = capture.collect(expected, 1000ms);
    sender.stop();
    ASSERT_EQ(datagrams.size(), expected);
    for (const Datagram& d : datagrams)
        EXPECT_EQ(d.size(), 7u * static_cast<unsigned>(c.streamPacketSize));
}

INSTANTIATE_TEST_SUITE_P(
    PacketSizes, DvbIpSendForwarderFormat,
    testing::Values(FormatCase{"ZeroWhileSyncIsLost", {204, 0}, 204, true},
                    FormatCase{"ZeroTwiceThenTheSameSize", {204, 0, 0, 204}, 204, true},
                    FormatCase{"ZeroBeforeAnySizeReadsAs188", {0}, 188, true},
                    FormatCase{"ANewSizeEmptiesTheRing", {188, 204}, 204, false},
                    FormatCase{"ANewSizeAfterZero", {188, 0, 204}, 204, false}),
    [](const testing::TestParamInfo<FormatCase>& param) { return std::string(param.param.name); });

TEST(UdpSocket, SendsOneDatagramBehindItsRtpHeader)
{
    DatagramCapture capture;
    CUdpSocket socket;
    ASSERT_EQ(socket.open(capture.port(), "127.0.0.1"), 1);
    EXPECT_EQ(socket.open(capture.port(), "127.0.0.1"), 0) << "already open";
    const std::uint16_t sequence = socket.rtpSource().peekSequence();
    const Bytes payload = makeStream(7, 188);
    EXPECT_EQ(socket.send(payload.data(), 0, 1, 0), 1) << "nothing to send is done";
    EXPECT_EQ(socket.send(payload.data(), CUdpSocket::kMaxPayload + 1, 1, 0), 0);
    EXPECT_EQ(socket.send(payload.data(), static_cast<int>(payload.size()), 1, 0x12345678), 1);
    EXPECT_EQ(socket.send(payload.data(), 188, 0, 0), 1);
    const auto& datagrams = capture.collect(2, 2000ms);
    ASSERT_EQ(datagrams.size(), 2u);
    const Datagram& d = datagrams[0];
    ASSERT_EQ(d.size(), 1328u);
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(d[1], 0xA1);
    EXPECT_EQ(bigEndian(d, 2, 2), sequence);
    EXPECT_EQ(bigEndian(d, 4, 4), 0x12345678u);
    EXPECT_EQ(bigEndian(d, 8, 4), socket.rtpSource().ssrc());
    EXPECT_EQ(Datagram(d.begin() + 12, d.end()), payload);
    EXPECT_EQ(datagrams[1], Datagram(payload.begin(), payload.begin() + 188));
    socket.close();
    EXPECT_EQ(socket.send(payload.data(), 188, 0, 0), 0) << "closed";
}

}  // namespace
