// zemctl loop checked by a real peer: ffprobe reads the looped output as a receiver would, and the
// PCRs are read back from the output itself.

#include "StreamChecks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using namespace zemctl::test;

constexpr std::uint64_t kBitrate = 5'000'000;
constexpr int kPasses = 3;

using zem::engine::test::firstContinuityJump;
using zem::engine::test::kPcrWrap;
using zem::engine::test::kPtsWrap;
using zem::engine::test::probe;
using zem::engine::test::Probe;
using zem::engine::test::ProbePacket;
using zem::engine::test::readPcrs;

// The PCR distance of `packets` packets at the restamp bitrate, rounded half up:
// packets × 188 × 8 × 27 000 000 / 5 000 000 = packets × 8121.6 ticks.
std::uint64_t pcrTicks(std::uint64_t packets) { return zem::engine::test::pcrTicks(packets, kBitrate); }

class LoopCheck : public testing::Test {
protected:
    void SetUp() override
    {
        m_input = streamFile("cbr5m_mpeg2_mp2.ts");
        ASSERT_TRUE(fileExists(m_input)) << m_input << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
        ASSERT_FALSE(findInPath("ffprobe").empty())
            << "ffprobe is not installed: run scripts/setup-deps.sh (it installs ffmpeg, which brings ffprobe)";
        const Bytes input = readFile(m_input);
        ASSERT_EQ(input.size() % 188, 0u);
        m_packetsPerPass = input.size() / 188;
    }

    Bytes loop(const std::string& output, const std::vector<std::string>& extra)
    {
        std::vector<std::string> args{"loop", m_input, output, "--passes", std::to_string(kPasses), "--bitrate",
                                      std::to_string(kBitrate)};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = runZemctl(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return readFile(output);
    }

    // One pass in 90 kHz ticks, rounded as the loop step rounds it.
    std::int64_t passTicks() const
    {
        return static_cast<std::int64_t>((m_packetsPerPass * 188 * 8 * 90'000 * 2 / kBitrate + 1) / 2);
    }

    std::string m_input;
    std::uint64_t m_packetsPerPass = 0;
    TempDir m_dir;
};

TEST_F(LoopCheck, RestampedPassesJoinWithoutJumps)
{
    const Bytes out = loop(m_dir.path("restamped.ts"), {"--restamp", "pcr,pts,cc"});
    ASSERT_EQ(out.size(), kPasses * m_packetsPerPass * 188);

    const Probe p = probe(m_dir.path("restamped.ts"));
    EXPECT_EQ(p.continuityFailures, 0u);
    ASSERT_EQ(p.streams.size(), 2u);  // MPEG-2 video and MP2 audio
    const std::int64_t pass = passTicks();
    EXPECT_EQ(pass, 899'305);  // 33 219 packets: 9.992 s
    for (const auto& [index, packets] : p.streams) {
        ASSERT_EQ(packets.size() % kPasses, 0u) << "stream " << index;
        const std::size_t perPass = packets.size() / kPasses;
        for (std::size_t k = 1; k < kPasses; ++k) {
            for (std::size_t i = 0; i < perPass; ++i) {
                const ProbePacket& first = packets[i];
                const ProbePacket& later = packets[k * perPass + i];
                ASSERT_EQ(first.pts.has_value(), later.pts.has_value());
                ASSERT_EQ(first.dts.has_value(), later.dts.has_value());
                if (first.pts) {
                    ASSERT_EQ((*later.pts - *first.pts + kPtsWrap) % kPtsWrap, static_cast<std::int64_t>(k) * pass)
                        << "stream " << index << " pass " << k << " packet " << i;
                }
                if (first.dts) {
                    ASSERT_EQ((*later.dts - *first.dts + kPtsWrap) % kPtsWrap, static_cast<std::int64_t>(k) * pass)
                        << "stream " << index << " pass " << k << " packet " << i;
                }
            }
        }
        // Decoding order runs forward over both loop points.
        for (std::size_t i = 1; i < packets.size(); ++i) {
            if (packets[i].dts && packets[i - 1].dts) {
                ASSERT_GT(*packets[i].dts, *packets[i - 1].dts) << "stream " << index << " packet " << i;
            }
        }
    }

    // Every PCR after the first of its PID lies exactly the transmission time of the packets since
    // the previous one after it, at the restamp bitrate, across the loop points too.
    const auto pcrs = readPcrs(out);
    ASSERT_EQ(pcrs.size(), 1u);
    for (const auto& [pid, list] : pcrs) {
        std::size_t acrossLoops = 0;
        for (std::size_t i = 1; i < list.size(); ++i) {
            const std::uint64_t packets = list[i].packetIndex - list[i - 1].packetIndex;
            const std::uint64_t ticks = (list[i].value + kPcrWrap - list[i - 1].value) % kPcrWrap;
            ASSERT_EQ(ticks, pcrTicks(packets)) << "PID " << pid << " PCR " << i;
            if (list[i - 1].packetIndex / m_packetsPerPass != list[i].packetIndex / m_packetsPerPass)
                ++acrossLoops;
        }
        EXPECT_EQ(acrossLoops, kPasses - 1u) << "PID " << pid;
    }

    // Continuity counters run on over the loop points, PID by PID.
    const auto jump = firstContinuityJump(out);
    EXPECT_FALSE(jump.has_value()) << "continuity jumps at packet " << jump.value_or(0);
}

// The same checks find the jumps of a plain loop: without restamping every pass repeats the
// file's own clock, time stamps and counters.
TEST_F(LoopCheck, PlainPassesShowTheJumps)
{
    const Bytes out = loop(m_dir.path("plain.ts"), {});
    ASSERT_EQ(out.size(), kPasses * m_packetsPerPass * 188);
    const Bytes input = readFile(m_input);
    for (std::size_t k = 0; k < kPasses; ++k)
        ASSERT_TRUE(std::equal(input.begin(), input.end(), out.begin() + static_cast<std::ptrdiff_t>(k * input.size())));

    const Probe p = probe(m_dir.path("plain.ts"));
    EXPECT_GT(p.continuityFailures, 0u);
    ASSERT_EQ(p.streams.size(), 2u);
    for (const auto& [index, packets] : p.streams) {
        ASSERT_EQ(packets.size() % kPasses, 0u);
        const std::size_t perPass = packets.size() / kPasses;
        for (std::size_t k = 1; k < kPasses; ++k) {
            const ProbePacket& before = packets[k * perPass - 1];
            const ProbePacket& after = packets[k * perPass];
            ASSERT_TRUE(before.dts && after.dts);
            EXPECT_LT(*after.dts, *before.dts) << "stream " << index << " loop " << k;
        }
    }

    const auto pcrs = readPcrs(out);
    for (const auto& [pid, list] : pcrs) {
        std::size_t backwards = 0;
        for (std::size_t i = 1; i < list.size(); ++i)
            if (list[i].value < list[i - 1].value)
                ++backwards;
        EXPECT_EQ(backwards, kPasses - 1u) << "PID " << pid;
    }
}

// Error insertion from the command line: bytes 1000, 2000, 3000, … of the output stream are
// inverted, the pattern running on across the loop points.
TEST_F(LoopCheck, ByteErrorsAtTheirDistance)
{
    const Bytes out = loop(m_dir.path("errors.ts"), {"--errors", "2,1000,1"});
    const Bytes input = readFile(m_input);
    ASSERT_EQ(out.size(), kPasses * input.size());
    std::size_t damaged = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t plain = input[i % input.size()];
        const bool expectDamage = i > 0 && i % 1000 == 0;
        if (out[i] != (expectDamage ? static_cast<std::uint8_t>(~plain) : plain)) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
        damaged += expectDamage;
    }
    EXPECT_EQ(damaged, (out.size() - 1) / 1000);
}

struct TimeSection {
    std::uint64_t packetIndex;
    int tableId;
    std::int64_t utc;  // seconds since the epoch
    bool crcGood;      // always true for a TDT, which has no CRC
};

std::uint32_t crc32Mpeg2(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= std::uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

int bcd(std::uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

// TDT and TOT sections on PID 20 that start and end in one packet.
std::vector<TimeSection> readTimeSections(const Bytes& ts)
{
    std::vector<TimeSection> sections;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const std::uint8_t* p = ts.data() + i;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid != 20 || (p[1] & 0x40) == 0 || (p[3] & 0x10) == 0)
            continue;
        const std::size_t start = ((p[3] & 0x20) ? 5 + p[4] : 4) + 1;
        if (start + 8 > 188 || p[start - 1] != 0)
            continue;
        const std::uint8_t* section = p + start;
        const int length = ((section[1] & 0x0F) << 8) | section[2];
        if (start + 3 + static_cast<std::size_t>(length) > 188)
            continue;
        const int mjd = (section[3] << 8) | section[4];
        const std::int64_t utc = (mjd - 40587) * std::int64_t{86'400} + bcd(section[5]) * 3600 + bcd(section[6]) * 60 + bcd(section[7]);
        const bool crcGood = section[0] != 0x73 || crc32Mpeg2(section, static_cast<std::size_t>(length) + 3) == 0;
        sections.push_back(TimeSection{i / 188, section[0], utc, crcGood});
    }
    return sections;
}

// TDT/TOT restamping over loops of test-206 (TDT and TOT from 2020-12-14 11:16:35 on): in the
// file's own time mode the written time starts at the file's first TDT and runs on with the PC's
// clock, so it never goes back at a loop point, and every rewritten TOT carries a good CRC.
// Plain loops repeat the file's times.
TEST(LoopTimeTables, TdtAndTotRunOnOverTheLoops)
{
    TempDir dir;
    const std::string input = dataFile("test-206.1.ts");
    const std::uint64_t packetsPerPass = readFile(input).size() / 188;
    for (const bool restamp : {true, false}) {
        const std::string output = dir.path(restamp ? "restamped.ts" : "plain.ts");
        std::vector<std::string> args{"loop", input, output, "--passes", "3", "--bitrate", "3245374"};
        if (restamp)
            args.insert(args.end(), {"--restamp", "tdt", "--time-mode", "0"});
        const ProcessResult r = runZemctl(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;

        const std::vector<TimeSection> sections = readTimeSections(readFile(output));
        ASSERT_EQ(sections.size(), 30u);  // 5 TDT and 5 TOT per pass
        EXPECT_EQ(sections.front().tableId, 0x70);
        EXPECT_EQ(sections.front().utc, 1'607'944'595);  // 2020-12-14 11:16:35, passed unchanged
        std::size_t backwards = 0;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            EXPECT_TRUE(sections[i].crcGood) << "section " << i;
            if (i > 0 && sections[i].utc < sections[i - 1].utc) {
                ++backwards;
                EXPECT_EQ(sections[i].packetIndex / packetsPerPass, sections[i - 1].packetIndex / packetsPerPass + 1)
                    << "only at a loop point";
            }
        }
        EXPECT_EQ(backwards, restamp ? 0u : 2u);
    }
}

}  // namespace
