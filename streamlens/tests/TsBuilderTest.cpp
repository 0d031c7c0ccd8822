// The builder produces the streams of many other tests; these checks cover what would make those
// tests pass or fail for the wrong reason.

#include "streamlens/Crc32.h"
#include "streamlens/TsPacket.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

using namespace streamlens::test;

namespace {

// One section to check: a name for SCOPED_TRACE, the bytes, and whether its CRC should verify.
struct SectionCase {
    const char* name;
    Bytes section;
    bool good;
};

TEST(TsBuilder, SectionCrcCoversWholeSectionAndLengthFieldMatches)
{
    const SectionCase cases[] = {
        {"PAT", patSection({{0, 16}, {1, 0x100}, {2, 0x200}}), true},
        {"PMT", pmtSection(1, 0x101, {{2, 0x101, {}}, {4, 0x102, languageDescriptor("deu")}}), true},
        {"SDT", sdtSection({{1, "Provider", "Service"}, {2, "P", "Other"}}), true},
        {"TOT", totSection(1'600'000'000, Bytes{0x58, 0}), true},
        {"long PMT", pmtSection(1, 0x101, std::vector<EsEntry>(60, EsEntry{6, 0x300, Bytes(20, 0x55)})), true},
        {"bad CRC", makeLongSection(0x02, 1, Bytes{0xE1, 0x01, 0xF0, 0x00}, 0, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& s = c.section;
        ASSERT_GE(s.size(), 3u);
        // The 12-bit section_length plus the 3 header bytes must equal the full section size.
        EXPECT_EQ(((s[1] & 0x0F) << 8 | s[2]) + 3u, s.size());
        // The MPEG-2 CRC over a section including its own CRC is 0 exactly when that CRC is right.
        EXPECT_EQ(crc32Mpeg2(s.data(), s.size()) == 0, c.good);
    }
}

TEST(TsBuilder, PacketizedSectionReassemblesWithRunningCounters)
{
    // 60 entries with 20-byte descriptors make a section far too large for one packet.
    const Bytes section = pmtSection(1, 0x101, std::vector<EsEntry>(60, EsEntry{6, 0x300, Bytes(20, 0x55)}));
    int cc = 14;
    const std::vector<Bytes> packets = packetizeSection(0x100, section, cc);
    // The first packet also carries the pointer field, so the count is ceil((size + 1) ÷ 184).
    ASSERT_EQ(packets.size(), (section.size() + 1 + 183) / 184);
    // Counters start at 14 and wrap at 16; cc is left at the next counter to use.
    EXPECT_EQ(cc, (14 + static_cast<int>(packets.size())) & 0x0F);
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        EXPECT_EQ(p[3] & 0x0F, static_cast<int>((14 + i) & 0x0F));
        EXPECT_EQ((p[1] & 0x40) != 0, i == 0);
        // Strips the header and pointer field from the first packet and the header only from the
        // rest; stuffing follows the section, so only the prefix is compared.
        joined.insert(joined.end(), p.begin() + (i == 0 ? 5 : 4), p.end());
    }
    EXPECT_EQ(packets[0][4], 0);  // pointer_field
    EXPECT_TRUE(std::equal(section.begin(), section.end(), joined.begin()));
}

TEST(TsBuilder, PcrReadsBackAndHasTheStandardLayout)
{
    struct Case {
        std::uint64_t pcr;
        std::array<std::uint8_t, 6> field;
    };
    // The base's 33 bits fill bytes 0–3 and bit 7 of byte 4, then come 0x7E reserved bits and the
    // 9-bit extension; 27e6 × 3600 is base 324,000,000, and base ÷ 2 = 0x09A7EC80 fills bytes 0–3.
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}},
        {300, {0x00, 0x00, 0x00, 0x00, 0xFE, 0x00}},  // base 1: the lowest base bit is bit 7 of byte 4
        {299, {0x00, 0x00, 0x00, 0x00, 0x7F, 0x2B}},  // extension 299 = 0x12B
        {27'000'000ull * 3600, {0x09, 0xA7, 0xEC, 0x80, 0x7E, 0x00}},
        {(1ull << 33) * 300 - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pcr);
        PacketSpec shape;
        shape.pid = 0x101;
        shape.pcr = c.pcr;
        shape.data = Bytes(10, 0xAB);
        const Bytes p = makePacket(shape);
        ASSERT_EQ(p.size(), 188u);
        // Both the adaptation-field and payload bits are set.
        EXPECT_EQ(p[3] & 0x30, 0x30);
        EXPECT_EQ(p[4], 7);     // flags and PCR only
        EXPECT_EQ(p[5], 0x10);  // PCR_flag
        EXPECT_TRUE(std::equal(c.field.begin(), c.field.end(), p.begin() + 6));
        EXPECT_EQ(packetPcr(p.data()), c.pcr);
        EXPECT_EQ(streamlens::readPcr(p.data() + 6), c.pcr);
        // 4 header bytes, 1 length byte and 7 adaptation bytes put the payload at byte 12.
        EXPECT_EQ(p[12], 0xAB);  // payload follows the adaptation field
    }
}

TEST(TsBuilder, PesTimestampsReadBack)
{
    const std::uint64_t pts = (1ull << 33) - 1;
    const std::uint64_t dts = 0x123456789ull;
    const Bytes h = pesHeader(0xE0, pts, dts, 100);
    // 9 fixed bytes plus 5 each for PTS and DTS, then the 100 data bytes.
    ASSERT_EQ(h.size(), 19u + 100u);
    EXPECT_EQ(h[7], 0xC0);  // PTS_DTS_flags '11'
    EXPECT_EQ(h[8], 10);
    EXPECT_EQ(h[9], 0x3F);  // prefix '0011', bits 32..30 all set, marker
    EXPECT_EQ(readTimestamp(h.data() + 9), pts);
    // The DTS field carries the prefix '0001'.
    EXPECT_EQ(h[14] >> 4, 0x1);
    EXPECT_EQ(readTimestamp(h.data() + 14), dts);
    // PES_packet_length counts from after itself: 3 flag and length bytes, 10 timestamp bytes and
    // 100 data bytes.
    EXPECT_EQ((h[4] << 8) | h[5], 3 + 10 + 100);
}

TEST(TsBuilder, UtcTimeIsMjdAndBcd)
{
    // EN 300 468 Annex C: 1993-10-13 12:45:00 is MJD 0xC079 and BCD 12 45 00.
    const std::int64_t t = 750'516'300;
    const Bytes tdt = tdtSection(t);
    ASSERT_EQ(tdt.size(), 8u);
    EXPECT_EQ(Bytes(tdt.begin() + 3, tdt.end()), (Bytes{0xC0, 0x79, 0x12, 0x45, 0x00}));
    // Adding 11:14:59 to 12:45:00 gives 23:59:59 on the same day, so the MJD stays 0xC079.
    const Bytes tot = totSection(t + 11 * 3600 + 14 * 60 + 59);  // last second of that day
    EXPECT_EQ(Bytes(tot.begin() + 3, tot.begin() + 8), (Bytes{0xC0, 0x79, 0x23, 0x59, 0x59}));
}

// The inputs for one generated multiplex and the packet count expected from them.
struct MuxCase {
    int packetSize;
    double bitrate;
    double seconds;
    int pcrIntervalMs;
    std::int64_t packets;  // bitrate × seconds ÷ (8 × packetSize), rounded
};

// Lets gtest print a case in readable form in its failure messages.
void PrintTo(const MuxCase& c, std::ostream* os)
{
    *os << c.packetSize << "-byte packets, " << c.bitrate << " bit/s, " << c.seconds << " s";
}

class TsBuilderMux : public ::testing::TestWithParam<MuxCase> {};

TEST_P(TsBuilderMux, HasRequestedSizeAndPcrsGiveTheBitrate)
{
    const MuxCase c = GetParam();
    MuxSpec shape;
    shape.packetSize = c.packetSize;
    shape.bitrate = c.bitrate;
    shape.seconds = c.seconds;
    shape.pcrIntervalMs = c.pcrIntervalMs;
    const Bytes mux = makeMultiplex(shape);
    ASSERT_EQ(multiplexPacketCount(shape), c.packets);
    ASSERT_EQ(mux.size(), static_cast<std::size_t>(c.packets) * c.packetSize);

    const std::size_t s = static_cast<std::size_t>(c.packetSize);
    std::map<int, int> lastCc;
    std::map<int, int> unitStarts;
    std::vector<std::pair<std::size_t, std::uint64_t>> pcrs;
    std::vector<std::uint64_t> videoDts, audioPts;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.packets); ++i) {
        const std::uint8_t* p = mux.data() + i * s;
        ASSERT_EQ(p[0], 0x47) << i;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool payload = (p[3] & 0x10) != 0;
        // The null PID is skipped; on other PIDs the counter must advance by 1 mod 16 only when
        // the packet carries payload.
        if (pid != 8191) {
            const auto it = lastCc.find(pid);
            if (it != lastCc.end()) {
                EXPECT_EQ(p[3] & 0x0F, (it->second + (payload ? 1 : 0)) & 0x0F) << "PID " << pid << " packet " << i;
            }
            lastCc[pid] = p[3] & 0x0F;
        }
        if (const auto pcr = packetPcr(p)) {
            EXPECT_EQ(pid, kMuxVideoPid);
            pcrs.emplace_back(i, *pcr);
        }
        if (p[1] & 0x40) {
            ++unitStarts[pid];
            // With the adaptation flag 0x20 set, skips the length byte and the adaptation field it
            // describes.
            const std::uint8_t* payloadStart = p + 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
            if (pid == kMuxVideoPid) {
                // Video PES headers carry PTS and DTS (flags '11'), with DTS 14 bytes in; audio
                // carries only PTS (flags '10'), 9 bytes in.
                EXPECT_EQ(payloadStart[7] & 0xC0, 0xC0);
                videoDts.push_back(readTimestamp(payloadStart + 14));
            } else if (pid == kMuxAudioPid) {
                EXPECT_EQ(payloadStart[7] & 0xC0, 0x80);
                audioPts.push_back(readTimestamp(payloadStart + 9));
            }
        }
    }

    // Every PCR is the transmission time of its packet at the bitrate.
    ASSERT_GE(pcrs.size(), 2u);
    // For example, 188 × 8 × 27e6 ÷ 20e6 = 2,030.4 ticks per packet; each PCR is its packet index
    // times that, rounded.
    const double ticksPerPacket = c.packetSize * 8 * 27e6 / c.bitrate;
    for (const auto& [index, pcr] : pcrs)
        EXPECT_EQ(pcr, static_cast<std::uint64_t>(std::llround(static_cast<double>(index) * ticksPerPacket)));
    const auto& [firstIndex, firstPcr] = pcrs.front();
    const auto& [lastIndex, lastPcr] = pcrs.back();
    const double measured = static_cast<double>(lastIndex - firstIndex) * c.packetSize * 8 * 27e6 /
                            static_cast<double>(lastPcr - firstPcr);
    EXPECT_NEAR(measured, c.bitrate, c.bitrate * 1e-6);
    for (std::size_t k = 1; k < pcrs.size(); ++k)
        EXPECT_LE(pcrs[k].second - pcrs[k - 1].second, (c.pcrIntervalMs + 2) * 27'000ull);

    // Tables and PES headers at their repetition rates.
    const int tenths = static_cast<int>(std::ceil(c.seconds * 10 - 1e-9));
    EXPECT_EQ(unitStarts[0], tenths);
    EXPECT_EQ(unitStarts[kMuxPmtPid], tenths);
    // PID 20 starts a section twice per second of stream.
    EXPECT_EQ(unitStarts[20], 2 * static_cast<int>(std::ceil(c.seconds - 1e-9)));
    EXPECT_NEAR(static_cast<double>(videoDts.size()), c.seconds / 0.040, 1.0);
    EXPECT_NEAR(static_cast<double>(audioPts.size()), c.seconds / 0.024, 1.0);
    for (std::size_t k = 1; k < videoDts.size(); ++k)
        EXPECT_EQ(videoDts[k] - videoDts[k - 1], 3600u);
    for (std::size_t k = 1; k < audioPts.size(); ++k)
        EXPECT_EQ(audioPts[k] - audioPts[k - 1], 2160u);
}

// For example, 20,000,000 × 1.0 ÷ (8 × 188) = 13,297.9, which rounds to 13,298, and 38,000,000 ×
// 0.3 ÷ (8 × 208) = 6,850.96, which rounds to 6,851.
INSTANTIATE_TEST_SUITE_P(TsBuilder, TsBuilderMux,
                         ::testing::Values(MuxCase{188, 20'000'000, 1.0, 40, 13298},
                                           MuxCase{192, 10'000'000, 0.5, 20, 3255},
                                           MuxCase{204, 5'000'000, 1.0, 40, 3064},
                                           MuxCase{208, 38'000'000, 0.3, 100, 6851},
                                           MuxCase{188, 2'000'000, 2.0, 40, 2660}));

TEST(TsBuilder, JoinPacketsAppendsParityAndTimeStamps)
{
    std::vector<Bytes> packets;
    for (int i = 0; i < 3; ++i) {
        PacketSpec shape;
        shape.pid = 0x30;
        shape.cc = i;
        packets.push_back(makePacket(shape));
    }
    // Each joined packet starts with the 188-byte packet unchanged; for 192 and 208 its last byte
    // holds the packet's index.
    for (int size : {188, 192, 204, 208}) {
        SCOPED_TRACE(size);
        const Bytes joined = joinPackets(packets, size);
        ASSERT_EQ(joined.size(), 3u * size);
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t* p = joined.data() + i * size;
            EXPECT_TRUE(std::equal(packets[i].begin(), packets[i].end(), p));
            if (size == 192 || size == 208) {
                EXPECT_EQ(p[size - 1], i);  // time stamp last, after any parity bytes
            }
        }
    }
}

}  // namespace
