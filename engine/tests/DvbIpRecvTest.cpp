// The DVB-over-IP receiver on loopback: a real stream from our sender arrives byte-identical over
// UDP and RTP; datagrams injected shuffled, doubled and lost across the sequence wrap come out in
// order with exact counts; malformed RTP and foreign sources are dropped.

#include "engine/DvbIpRecvThread.h"
#include "engine/DvbIpSendThread.h"
#include "engine/RtpHeader.h"

#include "DatagramCapture.h"

#include "streamlens/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using zem::engine::CDvbIpRecvThread;
using zem::engine::CDvbIpSendThread;
using zem::engine::test::Datagram;
using zem::engine::test::DatagramInjector;
using zem::engine::test::freeUdpPort;
using streamlens::test::Bytes;

constexpr std::uint32_t kLoopback = 0x7F000001;

// Waits (bounded) until the receiver has taken in count datagrams, ends reception and reads all
// that reached the ring.
Bytes finishAndRead(CDvbIpRecvThread& receiver, std::uint64_t count)
{
    // The wait is capped at 2000 polls of 5 ms, about ten seconds, so a receiver that never
    // reaches count still lets the test go on and fail on its own checks. A count of 0 skips the
    // wait entirely.
    for (int i = 0; i < 2000 && receiver.counters().datagrams < count; ++i)
        std::this_thread::sleep_for(5ms);
    // finish comes before the reads. FinishTakesEveryDatagramThatHasArrived relies on it taking in
    // whatever already reached the socket. The loop after it drains the ring until read returns 0
    // or less.
    receiver.finish();
    Bytes out;
    // A 1 MiB scratch buffer. Each read appends only its first n bytes to out, so the buffer size
    // sets only how many reads the drain takes.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (int n = receiver.read(buffer.data(), static_cast<unsigned>(buffer.size())); n > 0;
         n = receiver.read(buffer.data(), static_cast<unsigned>(buffer.size())))
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    return out;
}

// The 188-byte packets of a stream as 204-byte ones: sixteen parity bytes each.
Bytes to204(const Bytes& stream)
{
    Bytes out;
    // Only whole 188-byte packets are taken, and a shorter tail is dropped. For 400 bytes there
    // are packets at 0 and 188, then 376 + 188 > 400 ends the loop.
    for (std::size_t i = 0; i + 188 <= stream.size(); i += 188) {
        out.insert(out.end(), stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i + 188));
        // All sixteen parity bytes carry the packet index cut to one byte, so packet 3 gets
        // sixteen 0x03 bytes and each 188-byte input packet becomes 204 bytes.
        out.insert(out.end(), 16, static_cast<std::uint8_t>(i / 188));
    }
    return out;
}

// rtp picks RTP (1) or bare UDP (0) for both ends, and packets204 turns the stream into 204-byte
// packets first. name becomes the test's suffix.
struct LoopbackCase {
    const char* name;
    bool rtp;
    bool packets204;
};

class DvbIpLoopback : public testing::TestWithParam<LoopbackCase> {};

TEST_P(DvbIpLoopback, ARealStreamArrivesByteIdentical)
{
    const LoopbackCase& c = GetParam();
    const std::string path = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
    ASSERT_TRUE(streamlens::test::fileExists(path)) << path << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
    Bytes stream = streamlens::test::readFile(path);
    // Trims the file to whole 188-byte packets so that to204 and the byte-for-byte comparison
    // below work on the same length.
    stream.resize(stream.size() / 188 * 188);
    if (c.packets204)
        stream = to204(stream);
    const unsigned packet = c.packets204 ? 204 : 188;

    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    // The same framing flag goes to the receiver here and to the sender below, so each case runs
    // one framing end to end.
    receiver.setSource(kLoopback, port, c.rtp ? 1 : 0);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    EXPECT_GT(receiver.receiveBufferSize(), 0);

    CDvbIpSendThread sender;
    sender.setDestination(kLoopback, port, c.rtp ? 1 : 0);
    // Eight times the stream's rate: a second or so on the wire.
    sender.setRate(40'000'000, packet);
    ASSERT_EQ(sender.start(), 1);
    // The block has 512 bytes in front of the data, and each write passes the pointer just past
    // them. The sender thus sees headroom before every block, as the engines hand blocks.
    std::vector<std::uint8_t> block(512 + 64 * 1024);
    // Copies the stream in 64 KiB slices, the last being whatever remains. For a 150000-byte
    // stream that is 65536, 65536, then 18928.
    for (std::size_t offset = 0; offset < stream.size(); offset += 64 * 1024) {
        const std::size_t n = std::min<std::size_t>(64 * 1024, stream.size() - offset);
        std::memcpy(block.data() + 512, stream.data() + offset, n);
        ASSERT_EQ(sender.write(block.data() + 512, static_cast<unsigned>(n)), 1);
    }
    sender.endOfInput();
    // Up to 3000 polls of 5 ms, about fifteen seconds, for the sender to empty its ring after
    // endOfInput. The datagram count is read only once the sender is drained, so it is final.
    for (int i = 0; i < 3000 && !sender.isDrained(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(sender.isDrained());
    const std::uint64_t sent = sender.counters().datagrams;
    sender.stop();

    // The receiver waits for exactly the number the sender reports. A receiver that took fewer
    // then shows in the datagram count and the length check below.
    const Bytes received = finishAndRead(receiver, sent);
    const auto counters = receiver.counters();
    receiver.stop();
    EXPECT_EQ(counters.datagrams, sent);
    EXPECT_EQ(counters.order.lost, 0u);
    EXPECT_EQ(counters.order.duplicates, 0u);
    EXPECT_EQ(counters.order.late, 0u);
    EXPECT_EQ(counters.order.reordered, 0u);
    EXPECT_GT(counters.measuredBitrate, 0.0);
    // The length is checked with ASSERT first, so a short stream stops the test before the
    // whole-stream comparison.
    ASSERT_EQ(received.size(), stream.size());
    EXPECT_TRUE(received == stream) << "the received stream differs";
}

// Crosses RTP or bare UDP with 188- or 204-byte packets. The lambda turns each case's name into
// the test's suffix.
INSTANTIATE_TEST_SUITE_P(Framings, DvbIpLoopback,
                         testing::Values(LoopbackCase{"Udp188", false, false}, LoopbackCase{"Rtp188", true, false},
                                         LoopbackCase{"Udp204", false, true}, LoopbackCase{"Rtp204", true, true}),
                         [](const testing::TestParamInfo<LoopbackCase>& param) { return std::string(param.param.name); });

// An RTP datagram with the given number whose payload is seven packets marked with it.
Datagram rtpDatagram(std::uint16_t sequence, std::uint32_t ssrc = 4711)
{
    // Twelve bytes of RTP header, then 1316 = 7 × 188 bytes of payload, all zero to begin with.
    Datagram d(12 + 1316, 0);
    zem::engine::writeRtpHeader(d.data(), sequence, sequence * 1000u, ssrc);
    for (std::size_t p = 0; p < 7; ++p) {
        // Each packet starts with the sync byte 0x47, and its next two bytes carry the sequence
        // number big-endian. The order of delivered datagrams can thus be read back from the
        // output; for 65301 these bytes are 0xFF and 0x15.
        d[12 + p * 188] = 0x47;
        d[12 + p * 188 + 1] = static_cast<std::uint8_t>(sequence >> 8);
        d[12 + p * 188 + 2] = static_cast<std::uint8_t>(sequence);
    }
    return d;
}

// The same seven packets without the RTP header, as bare UDP carries them.
Datagram bareDatagram(std::uint16_t sequence)
{
    const Datagram d = rtpDatagram(sequence);
    // Drops the 12-byte header and keeps only the 1316-byte payload.
    return Datagram(d.begin() + 12, d.end());
}

TEST(DvbIpRecv, InjectedShuffleAcrossTheWrapComesOutInOrderWithExactCounts)
{
    // 400 numbers from 65300 on, through 65535 -> 0. Lost: 20, 235, 236 (65535 and 0 go missing
    // around the wrap). Doubled: 100, 237. Swapped with their successor: 50, 233, 300. Held back by
    // 25 arrivals: 240. Held back by 120 arrivals (given up, then late): 10.
    std::vector<int> order;
    // Builds the arrival order as offsets from 65300. The three lost offsets are skipped, and 100
    // and 237 are pushed twice in a row, giving 400 − 3 + 2 = 399 arrivals.
    for (int i = 0; i < 400; ++i) {
        if (i == 20 || i == 235 || i == 236)
            continue;
        order.push_back(i);
        if (i == 100 || i == 237)
            order.push_back(i);
    }
    // Returns the index of the first arrival with that offset. None of the offsets that are
    // swapped or moved is a doubled one.
    auto at = [&](int value) { return std::find(order.begin(), order.end(), value) - order.begin(); };
    for (const int i : {50, 233, 300}) {
        const auto k = at(i);
        std::swap(order[static_cast<std::size_t>(k)], order[static_cast<std::size_t>(k) + 1]);
    }
    // Each delayed offset is erased and then inserted at k + by in the shortened list. The `by`
    // arrivals that followed it therefore now come before it.
    for (const auto& [i, by] : {std::pair{240, 25}, std::pair{10, 120}}) {
        const auto k = at(i);
        order.erase(order.begin() + k);
        order.insert(order.begin() + k + by, i);
    }

    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    receiver.setSource(kLoopback, port, 1);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    DatagramInjector injector(port);
    // Each offset becomes 65300 + i cut to 16 bits, so offsets from 236 on wrap. For example,
    // 65300 + 237 = 65537 becomes 1.
    for (const int i : order)
        ASSERT_TRUE(injector.send(rtpDatagram(static_cast<std::uint16_t>(65300 + i))));
    // The wait counts all 399 arrivals, duplicates included, because counters.datagrams counts
    // every datagram taken in, as its check below shows.
    const Bytes out = finishAndRead(receiver, order.size());
    const auto counters = receiver.counters();
    receiver.stop();

    // Every offset once, ascending, without the three lost ones and without offset 10. Offset 10
    // arrives too late to be put back and is dropped.
    std::vector<int> expected;
    for (int i = 0; i < 400; ++i)
        if (i != 20 && i != 235 && i != 236 && i != 10)
            expected.push_back(i);
    // The size is asserted first, so the indexed reads below stay inside out.
    ASSERT_EQ(out.size(), expected.size() * 1316);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const std::uint16_t number = static_cast<std::uint16_t>(65300 + expected[k]);
        ASSERT_EQ(out[k * 1316], 0x47);
        // Rebuilds the 16-bit number from the two marker bytes. << binds tighter than |, so this
        // reads as (high << 8) | low.
        ASSERT_EQ(out[k * 1316 + 1] << 8 | out[k * 1316 + 2], number) << "datagram " << k;
    }
    EXPECT_EQ(counters.datagrams, order.size());
    // lost is 4: the three never sent, plus offset 10, which was given up before it came and was
    // then counted as late rather than delivered.
    EXPECT_EQ(counters.order.lost, 4u);
    EXPECT_EQ(counters.order.duplicates, 2u);
    EXPECT_EQ(counters.order.late, 1u);
    // Four matches the three swapped pairs plus 240, which is put back in place. Offset 10 counts
    // only as late.
    EXPECT_EQ(counters.order.reordered, 4u);
}

// A sender started again, with a new synchronisation source or the same, its numbers far behind
// the ones before: the new stream follows the old one instead of being dropped as late.
struct RestartCase {
    const char* name;
    // The SSRC of the second run. 4711 makes it the same source as the first run.
    std::uint32_t newSource;
};

class DvbIpRecvRestart : public testing::TestWithParam<RestartCase> {};

TEST_P(DvbIpRecvRestart, TheNewStreamFollowsAndIsCounted)
{
    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    receiver.setSource(kLoopback, port, 1);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    DatagramInjector injector(port);
    std::vector<std::uint16_t> sent;
    for (int i = 0; i < 200; ++i) {
        const bool before = i < 100;
        // The first 100 datagrams are numbered 30000..30099 from source 4711. The next 100 are
        // numbered 10000..10099 from newSource, 20000 behind the first run.
        const auto number = static_cast<std::uint16_t>((before ? 30000 : 10000) + i % 100);
        ASSERT_TRUE(injector.send(rtpDatagram(number, before ? 4711 : GetParam().newSource)));
        sent.push_back(number);
    }
    const Bytes out = finishAndRead(receiver, sent.size());
    const auto counters = receiver.counters();
    receiver.stop();
    ASSERT_EQ(out.size(), sent.size() * 1316);
    for (std::size_t k = 0; k < sent.size(); ++k)
        ASSERT_EQ(out[k * 1316 + 1] << 8 | out[k * 1316 + 2], sent[k]) << "datagram " << k;
    EXPECT_EQ(counters.order.late, 0u);
    EXPECT_EQ(counters.order.lost, 0u);
    // Exactly one resync, for the switch between the runs, in both the same-source and the
    // new-source case.
    EXPECT_EQ(counters.order.resyncs, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sources, DvbIpRecvRestart,
                         testing::Values(RestartCase{"NewSource", 4712}, RestartCase{"SameSource", 4711}),
                         [](const testing::TestParamInfo<RestartCase>& param) { return std::string(param.param.name); });

// A stream that has ended: every datagram that arrived before finish is in the ring after it,
// with no waiting for the receiver to have taken them in.
TEST(DvbIpRecv, FinishTakesEveryDatagramThatHasArrived)
{
    // Few enough for the socket buffer an ordinary user gets.
    constexpr int kDatagrams = 60;
    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    receiver.setSource(kLoopback, port, 0);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    DatagramInjector injector(port);
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_TRUE(injector.send(bareDatagram(static_cast<std::uint16_t>(i))));
    // A count of 0 skips the wait, so all 60 datagrams must come in through finish itself.
    const Bytes out = finishAndRead(receiver, 0);
    const auto counters = receiver.counters();
    receiver.stop();
    EXPECT_EQ(counters.datagrams, std::uint64_t{kDatagrams});
    EXPECT_EQ(out.size(), std::size_t{kDatagrams} * 1316);
}

TEST(DvbIpRecv, ShortAndNonVersionTwoRtpDatagramsAreDropped)
{
    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    receiver.setSource(kLoopback, port, 1);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    DatagramInjector injector(port);
    std::vector<Datagram> sent;
    // Sixty good datagrams numbered 0..59. The three bad ones are sent after numbers 5, 6 and 7.
    for (int i = 0; i < 60; ++i) {
        injector.send(rtpDatagram(static_cast<std::uint16_t>(i)));
        if (i == 5)
            injector.send(Datagram(11, 0x80));  // shorter than the header
        if (i == 6) {
            Datagram version1 = rtpDatagram(7);
            // Sets the top two bits, the RTP version, to 1 and leaves the rest valid. It reuses
            // number 7, so a zero duplicate count shows it never reached the reordering.
            version1[0] = 0x40;
            injector.send(version1);
        }
        if (i == 7) {
            Datagram csrcPastEnd = rtpDatagram(8);
            // Fourteen bytes: the 12-byte header and two payload bytes. The CSRC count set below
            // would need 60 more bytes.
            csrcPastEnd.resize(14);
            csrcPastEnd[0] = 0x8F;  // fifteen CSRC entries that are not there
            injector.send(csrcPastEnd);
        }
    }
    const Bytes out = finishAndRead(receiver, 60);
    const auto counters = receiver.counters();
    receiver.stop();
    // malformed counts the three bad datagrams, while datagrams counts only the 60 good ones.
    EXPECT_EQ(counters.malformed, 3u);
    EXPECT_EQ(counters.datagrams, 60u);
    EXPECT_EQ(counters.order.duplicates, 0u);
    EXPECT_EQ(out.size(), 60u * 1316);
}

TEST(DvbIpRecv, OnEveryLocalAddressOnlyTheFirstSourceIsTaken)
{
    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    // Address 0 binds every local address, and the receiver then takes the first sender it accepts
    // as its source.
    receiver.setSource(0, port, 0);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    DatagramInjector first(port, "127.0.0.1");
    DatagramInjector other(port, "127.0.0.2");
    ASSERT_TRUE(first.send(bareDatagram(1)));
    for (int i = 0; i < 30 && receiver.counters().datagrams == 0; ++i)
        std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(other.send(bareDatagram(100)));
        ASSERT_TRUE(first.send(bareDatagram(2)));
    }
    // Eleven is the first datagram plus ten more from 127.0.0.1.
    const Bytes out = finishAndRead(receiver, 11);
    const auto counters = receiver.counters();
    receiver.stop();
    EXPECT_EQ(counters.datagrams, 11u);
    EXPECT_EQ(counters.foreign, 10u);
    EXPECT_EQ(counters.lockedSource, kLoopback);
    EXPECT_EQ(out.size(), 11u * 1316);
}

// A stray datagram that arrives first, from another host, is no reason to take that host as the
// source: the stream that follows from its own host is received.
struct StrayCase {
    const char* name;
    bool rtp;
    Datagram stray;
};

// Takes d by value, so the caller's datagram is left unchanged.
Datagram withFirstByte(Datagram d, std::uint8_t first)
{
    d[0] = first;
    return d;
}

// Cuts the datagram to count bytes. A count larger than the size would pad it with zeros.
Datagram firstBytes(Datagram d, std::size_t count)
{
    d.resize(count);
    return d;
}

// A valid header (number 7, timestamp 0, SSRC 4711) in front of any payload, for strays whose
// header passes but whose body does not.
Datagram rtpHeaderThen(const Datagram& payload)
{
    Datagram d(12, 0);
    zem::engine::writeRtpHeader(d.data(), 7, 0, 4711);
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

class DvbIpRecvStray : public testing::TestWithParam<StrayCase> {};

TEST_P(DvbIpRecvStray, DoesNotTakeItsSource)
{
    const StrayCase& c = GetParam();
    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    receiver.setSource(0, port, c.rtp ? 1 : 0);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    DatagramInjector stranger(port, "127.0.0.2");
    DatagramInjector sender(port, "127.0.0.1");
    ASSERT_TRUE(stranger.send(c.stray));
    // Sums every datagram judged, whether good, malformed or foreign. The wait below therefore
    // ends as soon as the stray has been handled.
    auto seen = [&] {
        const auto n = receiver.counters();
        return n.datagrams + n.malformed + n.foreign;
    };
    // The stray must be handled before the real sender starts, otherwise the test could not show
    // that the stray failed to take the source.
    for (int i = 0; i < 2000 && seen() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    Bytes stream;
    for (int i = 0; i < 60; ++i) {
        const Datagram d = c.rtp ? rtpDatagram(static_cast<std::uint16_t>(i)) : bareDatagram(static_cast<std::uint16_t>(i));
        ASSERT_TRUE(sender.send(d));
        // The expected stream is the last 1316 bytes of each datagram, i.e. the payload with or
        // without the RTP header.
        stream.insert(stream.end(), d.end() - 1316, d.end());
    }
    const Bytes out = finishAndRead(receiver, 60);
    const auto counters = receiver.counters();
    receiver.stop();
    EXPECT_EQ(counters.datagrams, 60u);
    EXPECT_EQ(counters.foreign, 0u);
    // One malformed datagram is the stray alone. Zero foreign shows the real sender was accepted,
    // so the stray did not lock the source.
    EXPECT_EQ(counters.malformed, 1u);
    EXPECT_EQ(counters.lockedSource, kLoopback) << "not the stranger's 127.0.0.2";
    EXPECT_TRUE(out == stream) << out.size() << " bytes";
}

// UDP strays that are too big, not packets, lacking sync or cut short. RTP strays that are too
// short, version 1, or carry a bad payload behind a valid header.
INSTANTIATE_TEST_SUITE_P(
    Strays, DvbIpRecvStray,
    testing::Values(StrayCase{"UdpOversized", false, Datagram(2000, 0x47)},
                    StrayCase{"UdpNotPackets", false, Datagram(500, 'x')},
                    StrayCase{"UdpNoSyncBytes", false, withFirstByte(bareDatagram(9), 0x48)},
                    StrayCase{"UdpPartOfAPacket", false, firstBytes(bareDatagram(9), 100)},
                    StrayCase{"RtpShort", true, Datagram(8, 0x80)},
                    StrayCase{"RtpVersionOne", true, withFirstByte(rtpDatagram(9), 0x40)},
                    StrayCase{"RtpOversized", true, rtpHeaderThen(Datagram(1600, 0x47))},
                    StrayCase{"RtpNotPackets", true, rtpHeaderThen(Datagram(100, 'x'))}),
    [](const testing::TestParamInfo<StrayCase>& param) { return std::string(param.param.name); });

TEST(DvbIpRecv, ALoopbackAddressIsBoundAsGiven)
{
    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    receiver.setSource(kLoopback, port, 0);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    // Bound to 127.0.0.1 only: another receiver may still listen on 127.0.0.2 at the same port,
    // and every loopback source is taken.
    CDvbIpRecvThread second;
    second.setSource(0x7F000002, port, 0);
    EXPECT_EQ(second.start(), 1) << second.error();
    DatagramInjector a(port, "127.0.0.1");
    DatagramInjector b(port, "127.0.0.3");
    for (int i = 0; i < 5; ++i) {
        a.send(rtpDatagram(1));
        b.send(rtpDatagram(1));
    }
    // Only the counters are checked, so the bytes read are discarded.
    finishAndRead(receiver, 10);
    EXPECT_EQ(receiver.counters().datagrams, 10u);
    EXPECT_EQ(receiver.counters().foreign, 0u);
    EXPECT_EQ(receiver.counters().lockedSource, 0u) << "bound to a loopback address, it takes every source";
    receiver.stop();
    second.stop();
}

TEST(DvbIpRecv, AMulticastGroupIsJoinedOnTheChosenInterface)
{
    constexpr std::uint32_t kGroup = 0xEFFF0108;  // 239.255.1.8
    const int port = freeUdpPort();
    CDvbIpRecvThread receiver;
    receiver.setSource(kGroup, port, 1);
    receiver.setInterface("lo");
    // Skips rather than fails on hosts where lo cannot join a group.
    if (receiver.start() != 1)
        GTEST_SKIP() << "no multicast group can be joined on lo here: " << receiver.error();
    CDvbIpSendThread sender;
    sender.setDestination(kGroup, port, 1);
    sender.setMulticast(1, "lo");
    // At 204-byte packets, the 70 packets below make ten datagrams of seven, which is the count
    // finishAndRead waits for.
    sender.setRate(10'000'000, 204);
    sender.start();
    const Bytes stream = to204(Bytes(188 * 70, 0x47));  // 70 packets, every byte a sync byte
    std::vector<std::uint8_t> block(512 + stream.size());
    std::copy(stream.begin(), stream.end(), block.begin() + 512);
    // The data starts 512 bytes into the block, giving the sender headroom in front as in the
    // other writes.
    ASSERT_EQ(sender.write(block.data() + 512, static_cast<unsigned>(stream.size())), 1);
    sender.endOfInput();
    for (int i = 0; i < 2000 && !sender.isDrained(); ++i)
        std::this_thread::sleep_for(5ms);
    sender.stop();
    const Bytes out = finishAndRead(receiver, 10);
    receiver.stop();
    EXPECT_TRUE(out == stream);
}

TEST(DvbIpRecv, AnUnknownInterfaceIsReported)
{
    CDvbIpRecvThread receiver;
    receiver.setSource(0xEFFF0108, freeUdpPort(), 0);
    receiver.setInterface("nosuch0");
    // start returns 0 and the error names the interface.
    EXPECT_EQ(receiver.start(), 0);
    EXPECT_EQ(receiver.error(), "there is no network interface nosuch0");
}

TEST(DvbIpRecv, ReadOnAStoppedReceiverGivesNothing)
{
    CDvbIpRecvThread receiver;
    std::uint8_t buffer[188];
    // read gives 0 both before any start and after stop. stop on a receiver that never started
    // returns 1.
    EXPECT_EQ(receiver.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(receiver.stop(), 1);
    EXPECT_EQ(receiver.read(buffer, sizeof buffer), 0);
}

// Whether another socket can be bound to 127.0.0.1:port now.
bool canBind(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(kLoopback);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return bound;
}

std::size_t openDescriptors()
{
    // Counts the entries in /proc/self/fd. The iterator's own descriptor is listed equally in
    // every call, so comparing two counts cancels it.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

TEST(DvbIpRecv, FinishClosesTheSocketAndAStartAfterItListensAgain)
{
    const int port = freeUdpPort();
    // The injector is created before the first count, so its socket is in both counts and does not
    // show as a leak.
    DatagramInjector injector(port);
    const std::size_t before = openDescriptors();
    CDvbIpRecvThread receiver;
    receiver.setSource(kLoopback, port, 0);
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    // While the receiver runs it holds the port, so a second bind fails.
    EXPECT_FALSE(canBind(port));
    receiver.finish();
    EXPECT_TRUE(canBind(port)) << "the port is still held after finish";
    // The same object must bind and listen again after finish.
    ASSERT_EQ(receiver.start(), 1) << receiver.error();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(injector.send(bareDatagram(static_cast<std::uint16_t>(i))));
    EXPECT_EQ(finishAndRead(receiver, 3).size(), 3u * 1316);
    receiver.stop();
    EXPECT_TRUE(canBind(port));
    // Compared with the count taken before the receiver existed, any descriptor left open by
    // start, finish or stop shows as a difference.
    EXPECT_EQ(openDescriptors(), before) << "a socket is left open";
}

TEST(DvbIpRecv, APortInUseIsReportedAndNothingRuns)
{
    const int port = freeUdpPort();
    CDvbIpRecvThread first;
    first.setSource(kLoopback, port, 1);
    ASSERT_EQ(first.start(), 1);
    CDvbIpRecvThread second;
    second.setSource(kLoopback, port, 1);
    EXPECT_EQ(second.start(), 0);
    // The error must contain the address and port that could not be bound.
    EXPECT_NE(second.error().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << second.error();
    first.stop();
}

}  // namespace
