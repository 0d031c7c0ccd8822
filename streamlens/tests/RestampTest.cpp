/*
 * Drives a decoder through StreamFeeder with hand-built transport packets and checks how
 * restamping rewrites PCRs, PES PTS/DTS, TDT/TOT times and continuity counters in the output. Each
 * test builds packets with the TsBuilder helpers, enables restamping on the decoder, feeds the
 * joined bytes and reads fields back from the output. A loop of the file is imitated by calling
 * ResetStreamData and then SetLoop between feeds. After that, the PTS/DTS offset is read from the
 * feeder's PID data. The time tests point the decoder at fakeClock so that the times it writes are
 * known in advance.
 */
#include "streamlens/Crc32.h"
#include "streamlens/DvbTime.h"
#include "streamlens/TsPacket.h"
#include "streamlens/tests/support/StreamFeeder.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace streamlens::test;

namespace {

// A packet on pid with counter cc whose adaptation field carries pcr in 27 MHz units, the layout
// checked in PcrReadsBackAndHasTheStandardLayout.
Bytes pcrPacket(int pid, std::uint64_t pcr, int cc)
{
    PacketSpec shape;
    shape.pid = pid;
    shape.cc = cc;
    shape.pcr = pcr;
    return makePacket(shape);
}

// A packet with only its PID and counter set; the tests use it on kNullPid as padding and on 0x300
// to exercise the counters.
Bytes filler(int pid, int cc)
{
    PacketSpec shape;
    shape.pid = pid;
    shape.cc = cc;
    return makePacket(shape);
}

// A unit-start packet whose payload is a PES header for stream id 0xE0 with both PTS and DTS plus
// 20 data bytes, so PTS sits 9 and DTS 14 bytes into the payload.
Bytes pesPacket(int pid, int cc, std::uint64_t pts, std::uint64_t dts)
{
    PacketSpec shape;
    shape.pid = pid;
    shape.cc = cc;
    shape.unitStart = true;
    shape.data = pesHeader(0xE0, pts, dts, 20);
    return makePacket(shape);
}

// The pmt making pid 0x200 a known video PID with PCR.
std::vector<Bytes> psi()
{
    int cc = 0;
    // The PAT maps program 1 to the PMT on PID 0x100; both sections are short, so psi yields one
    // packet each.
    std::vector<Bytes> list = packetizeSection(0, patSection({{1, 0x100}}), cc);
    // Each PID keeps its own continuity counter, so the PMT's counter starts again from 0 after
    // packetizeSection advanced it for the PAT.
    cc = 0;
    for (const Bytes& p : packetizeSection(0x100, pmtSection(1, 0x200, {{2, 0x200, {}}}), cc))
        list.push_back(p);
    return list;
}

std::vector<std::uint64_t> pcrsOf(const Bytes& stream, int pid)
{
    std::vector<std::uint64_t> pcrs;
    // Steps over whole 188-byte packets and ignores a partial tail; the PID is the low 5 bits of
    // byte 1 joined with byte 2.
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const std::uint8_t* p = stream.data() + at;
        if ((((p[1] & 0x1F) << 8) | p[2]) != pid)
            continue;
        if (auto pcr = packetPcr(p))
            pcrs.push_back(*pcr);
    }
    return pcrs;
}

// Turns on PCR, PTS/DTS and continuity restamping, then resets the PCR state and the PTS/DTS state
// from byte position 0.
void enableAll(CDecodeStream& decoder, double bitrate)
{
    decoder.SetRestampBitrate(bitrate);
    decoder.EnablePCRRestamp(1);
    decoder.EnablePTSDTSRestamp(1);
    decoder.EnableContRestamp(1);
    decoder.ResetPCRRestamp();
    decoder.ResetPTSDTSRestamp(0);
}

}  // namespace

TEST(PcrRestamp, FollowsThePacketsSentAtTheRestampBitrate)
{
    // PCRs in the file 100 packets apart but with an arbitrary distance.
    std::vector<Bytes> list = psi();
    // After psi's two packets, the PCRs land at packet indices 2 and 102, 100 packets apart; their
    // file values bear no relation to that distance.
    list.push_back(pcrPacket(0x200, 1'000'000, 0));
    for (int i = 0; i < 99; ++i)
        list.push_back(filler(kNullPid, 0));
    list.push_back(pcrPacket(0x200, 999'999'999, 1));
    for (int i = 0; i < 3; ++i)
        list.push_back(filler(kNullPid, 0));

    StreamFeeder feeder;
    enableAll(feeder.decoder(), 10'000'000);
    feeder.feed(joinPackets(list));
    const auto pcrs = pcrsOf(feeder.output(), 0x200);
    ASSERT_EQ(pcrs.size(), 2u);
    EXPECT_EQ(pcrs[0], 1'000'000u);  // a chain's first PCR passes unchanged
    // 100 packets × 188 bytes × 8 = 150,400 bits; at 10,000,000 bit/s that is 0.01504 s, or
    // 406,080 ticks of 27 MHz.
    EXPECT_EQ(pcrs[1] - pcrs[0], 406'080u);
}

TEST(PcrRestamp, FirstPcrAfterResetFirstPcrPassesUnchanged)
{
    StreamFeeder feeder;
    enableAll(feeder.decoder(), 10'000'000);
    std::vector<Bytes> list = psi();
    list.push_back(pcrPacket(0x200, 500, 0));
    list.push_back(pcrPacket(0x200, 600, 1));
    list.push_back(filler(kNullPid, 0));
    list.push_back(filler(kNullPid, 0));
    list.push_back(filler(kNullPid, 0));
    feeder.feed(joinPackets(list));
    // Clearing the stream data and the first-PCR marker makes the next PCR start a new chain, so
    // 77,777 is written as the file has it.
    feeder.decoder().ResetStreamData();
    feeder.decoder().ResetFirstPCR();
    feeder.clearOutput();
    // Counter 2 carries on from the two PCR packets of the first feed.
    feeder.feed(joinPackets({pcrPacket(0x200, 77'777, 2), filler(kNullPid, 0), filler(kNullPid, 0), filler(kNullPid, 0)}));
    EXPECT_EQ(pcrsOf(feeder.output(), 0x200), std::vector<std::uint64_t>{77'777});
}

TEST(PcrRestamp, WritesTheLow33BitsOfTheBaseAndKeepsReservedBits)
{
    // Byte 4 starts with the six reserved bits (0x7E) set; writePcr must leave them set.
    std::uint8_t field[6] = {0, 0, 0, 0, 0x7E, 0};
    // 2^33 × 300 + 5 splits into base 2^33 and extension 5; only the low 33 bits of the base are
    // kept, all zero, so the readback is 5.
    streamlens::writePcr(field, (1ull << 33) * 300 + 5);
    EXPECT_EQ(streamlens::readPcr(field), 5u);
    EXPECT_EQ(field[4] & 0x7E, 0x7E);
    streamlens::writePcr(field, 123'456'789'012ull);
    EXPECT_EQ(streamlens::readPcr(field), 123'456'789'012ull);
}

TEST(PcrRestamp, UnusableBitrateLeavesPcrsAlone)
{
    // Zero, negative, vanishingly small, infinite and NaN bitrates; each must leave the file's
    // PCRs as they are and add nothing to the PTS/DTS offset at a loop.
    for (double bitrate : {0.0, -5.0, 1e-300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        std::vector<Bytes> list = psi();
        list.push_back(pcrPacket(0x200, 1000, 0));
        list.push_back(filler(kNullPid, 0));
        list.push_back(pcrPacket(0x200, 2000, 1));
        list.push_back(filler(kNullPid, 0));
        list.push_back(filler(kNullPid, 0));
        list.push_back(filler(kNullPid, 0));
        StreamFeeder feeder;
        enableAll(feeder.decoder(), bitrate);
        feeder.feed(joinPackets(list));
        // A loop normally adds one pass's duration to the offset (see
        // OffsetGrowsByOnePassAtEachLoop), so this checks that a bad bitrate adds none.
        feeder.decoder().SetLoop();
        EXPECT_EQ(pcrsOf(feeder.output(), 0x200), (std::vector<std::uint64_t>{1000, 2000})) << bitrate;
        EXPECT_EQ(feeder.pids().getPtsDtsInfo().GetOffset(), 0) << bitrate;
    }
}

TEST(PcrRestamp, CounterResetUnderARunningChainNeverSendsThePcrBack)
{
    StreamFeeder feeder;
    enableAll(feeder.decoder(), 10'000'000);
    std::vector<Bytes> list = psi();
    list.push_back(pcrPacket(0x200, 1000, 0));
    for (int i = 0; i < 50; ++i)
        list.push_back(filler(kNullPid, 0));
    list.push_back(pcrPacket(0x200, 2000, 1));
    list.push_back(filler(kNullPid, 0));
    list.push_back(filler(kNullPid, 0));
    list.push_back(filler(kNullPid, 0));
    feeder.feed(joinPackets(list));
    // The last PCR written before the counter reset, kept to show that the next chain does not
    // reuse it.
    const std::uint64_t last = pcrsOf(feeder.output(), 0x200).back();
    // Switching restamping again resets the counter without restarting the chains.
    feeder.decoder().ResetPCRRestamp();
    feeder.clearOutput();
    feeder.feed(joinPackets({pcrPacket(0x200, 3000, 2), filler(kNullPid, 0), pcrPacket(0x200, 4000, 3),
                             filler(kNullPid, 0), filler(kNullPid, 0), filler(kNullPid, 0)}));
    // The two new PCRs are 2 packets apart: 2 × 188 × 8 = 3,008 bits, and 3,008 × 27e6 ÷ 1e7 =
    // 8,121.6 ticks, which rounds to 8,122.
    const auto pcrs = pcrsOf(feeder.output(), 0x200);
    ASSERT_EQ(pcrs.size(), 2u);
    EXPECT_EQ(pcrs[0], 3000u);  // the chain restarts rather than jumping back past `last`
    EXPECT_NE(pcrs[0], last);
    EXPECT_EQ(pcrs[1] - pcrs[0], 8122u);  // 2 packets at 10 Mbit/s
}

TEST(PtsDtsRestamp, OffsetGrowsByOnePassAtEachLoop)
{
    // 1 000 packets looped at 1 504 000 bit/s: one pass is exactly one second.
    std::vector<Bytes> list = psi();
    // One PES packet with PTS 1000 and DTS 900 at index 2, followed by null packets up to 1,000
    // packets in all.
    list.push_back(pesPacket(0x200, 0, 1000, 900));
    while (list.size() < 1000)
        list.push_back(filler(kNullPid, 0));
    const Bytes file = joinPackets(list);

    StreamFeeder feeder;
    enableAll(feeder.decoder(), 1'504'000);
    // Only the timestamp and PCR restamping stay on for this test.
    feeder.decoder().EnableContRestamp(0);
    std::vector<std::int64_t> offsets;
    std::vector<std::uint64_t> written;
    for (int pass = 0; pass < 3; ++pass) {
        feeder.clearOutput();
        feeder.feed(file);
        // Skips the PAT and PMT packets and the PES packet's 4-byte header; that packet has no
        // adaptation field because it has no PCR.
        const std::uint8_t* pes = feeder.output().data() + 2 * 188 + 4;  // after PAT and PMT
        written.push_back(readTimestamp(pes + 9));
        feeder.decoder().ResetStreamData();
        feeder.decoder().SetLoop();
        // 1,000 × 188 × 8 = 1,504,000 bits, one second at this bitrate, so each loop adds 90,000
        // ticks of 90 kHz.
        offsets.push_back(feeder.pids().getPtsDtsInfo().GetOffset());
    }
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{90'000, 180'000, 270'000}));
    // The offset read after a pass applies to the next pass: 1000 + 0, 1000 + 90,000, 1000 +
    // 180,000.
    EXPECT_EQ(written, (std::vector<std::uint64_t>{1000, 91'000, 181'000}));
}

TEST(PtsDtsRestamp, SumWrapsAt33Bits)
{
    // 2^33 − 10 plus the offset 20 is 2^33 + 10, which wraps to 10 in the 33-bit field for both
    // PTS (offset 9) and DTS (offset 14).
    const std::uint64_t pts = (1ull << 33) - 10;
    std::vector<Bytes> list = psi();
    list.push_back(pesPacket(0x200, 0, pts, pts));
    for (int i = 0; i < 4; ++i)
        list.push_back(filler(kNullPid, 0));
    StreamFeeder feeder;
    enableAll(feeder.decoder(), 1'504'000);
    feeder.pids().getPtsDtsInfo().SetOffset(20);
    feeder.feed(joinPackets(list));
    const std::uint8_t* pes = feeder.output().data() + 2 * 188 + 4;
    EXPECT_EQ(readTimestamp(pes + 9), 10u);
    EXPECT_EQ(readTimestamp(pes + 14), 10u);
}

TEST(PtsDtsRestamp, SeekBeyondSixHoursStillGivesTheRightOffset)
{
    StreamFeeder feeder;
    enableAll(feeder.decoder(), 1'504'000);
    // 8 hours of stream at 188 000 bytes per second before the seek point.
    const std::int64_t bytes = 8LL * 3600 * 188'000;
    feeder.decoder().ResetPTSDTSRestamp(bytes);
    feeder.decoder().SetLoop();
    EXPECT_EQ(feeder.pids().getPtsDtsInfo().GetOffset(), 8LL * 3600 * 90'000);
}

namespace {

// The time fakeClock reports; each time test sets it before feeding so the expected output is
// known.
std::int64_t fakeNow = 0;
std::int64_t fakeClock() { return fakeNow; }

// Places a section in a unit-start packet on PID 20 behind a zero pointer_field, so the section
// begins at byte 5.
Bytes timePacket(const Bytes& section, int cc)
{
    PacketSpec shape;
    shape.pid = 20;
    shape.cc = cc;
    shape.unitStart = true;
    shape.data = Bytes{0};
    shape.data.insert(shape.data.end(), section.begin(), section.end());
    return makePacket(shape);
}

// Byte 5 is the section start, and 3 more bytes skip table_id and the length field to reach the
// 5-byte UTC time; a failed decode is recorded and 0 is returned.
std::int64_t writtenTime(const std::uint8_t* packet)
{
    std::int64_t seconds = 0;
    EXPECT_TRUE(streamlens::decodeUtcTime(packet + 5 + 3, seconds));
    return seconds;
}

Bytes withFill(Bytes packet)
{
    for (int i = 0; i < 3; ++i) {
        const Bytes f = filler(kNullPid, 0);
        packet.insert(packet.end(), f.begin(), f.end());
    }
    return packet;
}

}  // namespace

TEST(TimeRestamp, ModeZeroRunsOnFromTheFilesOwnTime)
{
    const std::int64_t fileTime = 1'700'000'000;
    StreamFeeder feeder;
    // The decoder takes its current time from fakeClock from here on.
    feeder.decoder().GetPacketDecoder().setTimeSource(&fakeClock);
    feeder.decoder().EnableTOTTDTRestamp(1);
    feeder.decoder().SetTimeMode(0);
    fakeNow = 1'000'000'000;
    feeder.feed(withFill(timePacket(tdtSection(fileTime), 0)));
    EXPECT_EQ(writtenTime(feeder.output().data()), fileTime);  // the first TDT passes unchanged
    EXPECT_EQ(feeder.decoder().GetTotTdtTime(), fileTime);

    // Five seconds later on the PC clock, after a loop, the file repeats its time.
    feeder.decoder().ResetStreamData();
    feeder.decoder().SetLoop();
    fakeNow += 5;
    feeder.clearOutput();
    feeder.feed(withFill(timePacket(tdtSection(fileTime), 1)));
    // The clock moved 5 s while the file's TDT still says fileTime, so mode 0 writes fileTime + 5.
    EXPECT_EQ(writtenTime(feeder.output().data()), fileTime + 5);
}

TEST(TimeRestamp, CurrentTimeModeWritesTrueUtc)
{
    StreamFeeder feeder;
    feeder.decoder().GetPacketDecoder().setTimeSource(&fakeClock);
    feeder.decoder().EnableTOTTDTRestamp(1);
    feeder.decoder().SetTimeMode(1);
    // With a zero offset, the written time is fakeNow itself, whatever time the file's TDT holds.
    feeder.decoder().SetTimeOffset(0);
    fakeNow = 1'781'234'567;
    feeder.feed(withFill(timePacket(tdtSection(1'500'000'000), 0)));
    EXPECT_EQ(writtenTime(feeder.output().data()), fakeNow);
}

TEST(TimeRestamp, RewrittenTotPassesItsCrcCheck)
{
    StreamFeeder feeder;
    feeder.decoder().GetPacketDecoder().setTimeSource(&fakeClock);
    feeder.decoder().EnableTOTTDTRestamp(1);
    feeder.decoder().SetTimeMode(2);
    feeder.decoder().SetTimeOffset(3600);
    fakeNow = 1'600'000'000;
    // A TOT whose descriptor loop holds one descriptor with tag 0x58 and length 13.
    const Bytes tot = totSection(1'500'000'000, Bytes{0x58, 0x0D, 'G', 'B', 'R', 0x02, 0x00, 0x00, 0xE2, 0x3C, 0x01, 0x00, 0x00,
                                                       0x00, 0x00});
    feeder.feed(withFill(timePacket(tot, 0)));
    // The section starts after the 4-byte header and the pointer field.
    const std::uint8_t* section = feeder.output().data() + 5;
    EXPECT_EQ(writtenTime(feeder.output().data()), fakeNow + 3600);
    // The MPEG-2 CRC over a whole section, its CRC included, is 0 only if that CRC was recomputed
    // for the new time.
    EXPECT_EQ(crc32Mpeg2(section, tot.size()), 0u);
    EXPECT_EQ(feeder.pids().getPidInfo(20).GetCRCErrorCnt(), 0u);
    // The local time offset descriptor is untouched.
    EXPECT_TRUE(std::equal(tot.begin() + 10, tot.end() - 4, section + 10));
}

TEST(TimeRestamp, DecodedTimeAndWrittenTimeAreInverse)
{
    // Across a year boundary, a leap day and a date past 2030.
    for (std::int64_t t : {946'684'799LL, 951'782'400LL, 1'900'000'000LL, 1'234'567'890LL}) {
        // Two bytes of MJD followed by three BCD bytes of hours, minutes and seconds.
        std::uint8_t field[5];
        streamlens::encodeUtcTime(t, field);
        std::int64_t back = 0;
        ASSERT_TRUE(streamlens::decodeUtcTime(field, back));
        EXPECT_EQ(back, t);
    }
}

TEST(ContinuityRestamp, CountersRunOnAcrossTheLoopPoint)
{
    // The file's last packet of the PID has counter 9, its first after the loop 0.
    std::vector<Bytes> list;
    // Counters 0 to 9 on PID 0x300, so the run after the loop should continue at 10.
    for (int cc = 0; cc <= 9; ++cc)
        list.push_back(filler(0x300, cc));
    for (int i = 0; i < 3; ++i)
        list.push_back(filler(kNullPid, 0));
    StreamFeeder feeder;
    feeder.decoder().EnableContRestamp(1);
    feeder.feed(joinPackets(list));
    feeder.decoder().ResetStreamData();
    feeder.decoder().SetLoop();
    feeder.clearOutput();
    feeder.feed(joinPackets({filler(0x300, 0), filler(0x300, 1), filler(kNullPid, 0), filler(kNullPid, 0),
                             filler(kNullPid, 0)}));
    // The low nibble of byte 3 is the continuity counter of the first output packet.
    EXPECT_EQ(feeder.output()[3] & 0x0F, 10);
    EXPECT_EQ(feeder.output()[188 + 3] & 0x0F, 11);
    // The check uses the incoming counters: the file's jump is still counted once.
    EXPECT_EQ(feeder.pids().getPidInfo(0x300).GetContErrorCnt(), 1u);
}

TEST(ContinuityRestamp, PacketWithoutPayloadRepeatsTheCounter)
{
    StreamFeeder feeder;
    feeder.decoder().EnableContRestamp(1);
    PacketSpec noPayload;
    noPayload.pid = 0x300;
    noPayload.cc = 7;  // whatever the file says
    noPayload.payload = false;
    noPayload.adaptation = true;
    feeder.feed(joinPackets({filler(0x300, 4), makePacket(noPayload), filler(0x300, 9), filler(kNullPid, 0),
                             filler(kNullPid, 0), filler(kNullPid, 0)}));
    // Input counters 4, 7, 9 become 4, 4, 5: the packet without payload repeats the previous
    // counter and the next one advances by one.
    EXPECT_EQ(feeder.output()[3] & 0x0F, 4);
    EXPECT_EQ(feeder.output()[188 + 3] & 0x0F, 4);
    EXPECT_EQ(feeder.output()[376 + 3] & 0x0F, 5);
}
