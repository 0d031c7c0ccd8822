// The figures zemctl info gives for real streams written by other tools, next to what independent
// tools (ffprobe, tstools, TSDuck) measured for them.

#include "TestSupport.h"

#include "zemctl/FileReport.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using namespace zemctl;
using namespace zemctl::test;

struct Service {
    int number;
    std::string name;
    std::string provider;
};

struct StreamCase {
    const char* name;
    std::string path;
    int packetSize;
    bool timeStamp;
    std::uint64_t packets;  // whole packets from the examination
    std::uint64_t beforeFirst;
    std::uint64_t afterLast;
    double bitrate;  // measured from the first 10 MiB; 0: no two PCRs of one PID
    std::size_t programs;
    std::vector<Service> services;  // programs whose texts are checked
    std::uint64_t decoded;          // packets the whole-file run decoded
    int syncLosses;
    std::uint64_t transportErrors;
    std::uint64_t continuityErrors;
    std::uint64_t crcErrors;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

struct Totals {
    std::uint64_t transportErrors = 0;
    std::uint64_t continuityErrors = 0;
    std::uint64_t crcErrors = 0;
};

Totals errorTotals(const CPID_List& pids)
{
    Totals t;
    for (int pid = 0; pid < kPidCount; ++pid) {
        t.transportErrors += pids.getPidInfo(pid).GetErrorFlagCnt();
        t.continuityErrors += pids.getPidInfo(pid).GetContErrorCnt();
        t.crcErrors += pids.getPidInfo(pid).GetCRCErrorCnt();
    }
    return t;
}

std::optional<ProgramSnapshot> findProgram(const std::vector<ProgramSnapshot>& programs, int number)
{
    for (const ProgramSnapshot& p : programs)
        if (p.programNumber == number)
            return p;
    return std::nullopt;
}

class StreamFigures : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamFigures, MatchTheIndependentMeasurements)
{
    const StreamCase& c = GetParam();
    ASSERT_TRUE(fileExists(c.path)) << c.path << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;

    FileReport report;
    ASSERT_TRUE(report.load(c.path)) << report.error();
    const auto& model = report.model();
    EXPECT_EQ(model.packetSize(), c.packetSize);
    EXPECT_EQ(model.hasTimeStamp(), c.timeStamp);
    EXPECT_EQ(model.packetCount(), c.packets);
    EXPECT_EQ(model.beforeFirstPacket(), c.beforeFirst);
    EXPECT_EQ(model.afterLastPacket(), c.afterLast);
    EXPECT_EQ(model.measuredBitrate(), c.bitrate);

    const CPID_List* pids = report.decoder().GetPacketDecoder().getPidList();
    const CProgram_List* programs = report.decoder().GetPacketDecoder().getProgramList();
    ASSERT_NE(pids, nullptr);
    ASSERT_NE(programs, nullptr);
    EXPECT_EQ(pids->getTotalPcktCount(), c.decoded);
    EXPECT_EQ(report.run().syncLosses, c.syncLosses);
    EXPECT_EQ(report.run().bytesRead, model.size());

    const Totals totals = errorTotals(*pids);
    EXPECT_EQ(totals.transportErrors, c.transportErrors);
    EXPECT_EQ(totals.continuityErrors, c.continuityErrors);
    EXPECT_EQ(totals.crcErrors, c.crcErrors);

    const std::vector<ProgramSnapshot> snapshot = programs->getSnapshot();
    EXPECT_EQ(snapshot.size(), c.programs);
    for (const Service& service : c.services) {
        const auto program = findProgram(snapshot, service.number);
        ASSERT_TRUE(program) << "program " << service.number;
        EXPECT_TRUE(program->hasService) << service.number;
        EXPECT_EQ(program->serviceName, service.name) << service.number;
        EXPECT_EQ(program->providerName, service.provider) << service.number;
    }
}

const std::vector<Service> kTest018Services{
    {1, "Italia 1", "Mediaset"},        {2, "Canale 5", "Mediaset"},
    {3, "Rete 4", "Mediaset"},          {4, "Iris", "Mediaset"},
    {6, "Boing", "Mediaset"},           {7, "La 5", "Mediaset"},
    {8, "TgCom24", "Mediaset"},         {9, "Mediaset EXTRA", "Mediaset"},
    {10, "Mediaset ITALIA DUE", "Mediaset"}, {12, "Topcrime", "Mediaset"},
    {13, "Cartoonito", ""},             {71, "LA7", ""},
    {72, "LA7d", ""},                   {101, "Radio R101", ""},
    {102, "Radio Monte Carlo", ""},     {103, "Radio Monte Carlo 2", ""},
    {104, "Virgin radio", ""},          {105, "Radio 105", ""},
    {805, "Mediaset On Demand", "Mediaset"}, {899, "Infinity", ""}};

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamFigures,
    testing::Values(
        // ffmpeg's CBR muxer writes every PCR as the exact transmission time of its packet at
        // 5 000 000 bit/s, so the average over the first and the latest PCR is exactly 5 000 000.
        StreamCase{"cbr5m", streamFile("cbr5m_mpeg2_mp2.ts"), 188, false, 33219, 0, 0, 5'000'000, 1,
                   {{257, "Test Card 1", "ACME Test"}}, 33219, 0, 0, 0, 0},
        // The same 200 packets with a 16-byte trailer and without; one PCR per PID only.
        StreamCase{"test071_204", dataFile("test-071.1.ts"), 204, false, 200, 0, 0, 0, 0, {}, 200, 0, 0, 0, 0},
        StreamCase{"test071_188", dataFile("test-071.2.ts"), 188, false, 200, 0, 0, 0, 0, {}, 200, 0, 0, 0, 0},
        // Each 188-byte packet follows its four arrival-time bytes: seven whole units from the
        // first stamp at 0 to the last packet's end. The whole-file run decodes the six packets
        // it can see a next sync byte behind.
        StreamCase{"m2ts", dataFile("M2TS.mts"), 192, true, 7, 0, 0, 0, 1, {}, 6, 0, 0, 0, 0},
        StreamCase{"test018", dataFile("test-018.ts"), 188, false, 100, 0, 0, 0, 20, kTest018Services, 100, 0, 0, 0, 0},
        // 19 packets with transport_error_indicator, as the independent analysis found.
        // Continuity: 153. Without exceptions, every counter that is not the expected one counts,
        // duplicates included (146 with ISO/IEC 13818-1's allowance for one duplicate), and so do
        // the PIDs that exist only because corrupted headers name them (12 errors); the tools behind
        // "about 130" make those exceptions and skip packets flagged as damaged.
        // CRC: 10 of the 12 bad sections (2 PAT, 10 PMT of 399 bytes). The first PMT passes before
        // the first PAT has made its PID a PMT PID, and one PMT assembly is dropped by the
        // continuity error of a stray packet in its middle (a continuity error discards the assembly).
        // Bitrate: its last reference PCR is damaged; the last good measurement stands (packets
        // 2029..3975 of PID 61, 1946 packets over 13 450 170 ticks).
        StreamCase{"test143", dataFile("test-143.ts"), 188, false, 4000, 0, 0, 5'875'254.2161177145, 1,
                   {{60, "Animal Planet Europe HD", "Warner Bros. Discovery"}}, 4000, 0, 19, 153, 10},
        // Packets 185..189 lost their headers. Two sync losses: at 185, where the search for the
        // next two sync bytes a packet apart settles on offset 134 inside the damaged packets (their
        // payload holds 0x47 there), and at 190, where that misaligned run ends; packet 190 is passed
        // over while realigning. Decoded: 185 + 5 misaligned + 109 after the damage.
        StreamCase{"test142", dataFile("test-142.ts"), 188, false, 300, 0, 0, 0, 0, {}, 299, 2, 0, 15, 0},
        StreamCase{"test206", dataFile("test-206.1.ts"), 188, false, 10790, 0, 0, 3'245'374.3531046878, 1,
                   {{4352, "BBC NEWS", ""}}, 10790, 0, 0, 0, 0},
        // The PCR PID of program 3 never carries a packet: no bitrate.
        StreamCase{"test151", dataFile("test-151.ac3.dvb.ts"), 188, false, 2240, 0, 0, 0, 4, {}, 2240, 0, 0, 0, 0},
        StreamCase{"test182", dataFile("test-182.1.ts"), 188, false, 259, 0, 0, 0, 0, {}, 259, 0, 0, 0, 0},
        StreamCase{"dvbpsiEit", dataFile("16_mpegts_eit_packets.ts"), 188, false, 16, 0, 0, 0, 0, {}, 16, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<StreamCase>& test) { return std::string(test.param.name); });

// test-206's bitrate (3.25 Mbit/s to the independent tools) comes from the PCRs of its video PID.
TEST(StreamFigures, BbcNewsStreams)
{
    FileReport report;
    ASSERT_TRUE(report.load(dataFile("test-206.1.ts"))) << report.error();
    EXPECT_EQ(report.decoder().FoundPCR(), 501);
    const CPID_List& pids = *report.decoder().GetPacketDecoder().getPidList();
    EXPECT_EQ(pids.getPidInfo(502).GetStreamIso639Language(), "eng");
    EXPECT_EQ(pids.getPidInfo(501).GetStreamType(), 2u);
}

// A private-data stream is classified by its first descriptor only: the AC-3 stream of test-151
// carries a registration descriptor first and its AC-3 descriptor last.
TEST(StreamFigures, Ac3StreamBehindARegistrationDescriptor)
{
    FileReport report;
    ASSERT_TRUE(report.load(dataFile("test-151.ac3.dvb.ts"))) << report.error();
    const CPID_List& pids = *report.decoder().GetPacketDecoder().getPidList();
    EXPECT_EQ(pids.getPidInfo(52).GetStreamType(), 6u);
    EXPECT_EQ(pids.getPidInfo(52).GetStreamIso639Language(), "eng");
    EXPECT_EQ(pids.IsPIDAC3Teletext(52), PID_TYPE_NONE);
    EXPECT_EQ(report.fileInformationTree().text(),
              "test-151.ac3.dvb.ts\n  421.120 bytes\n  Playtime: +/- 8.43sec\n  Before first packet: 0\n"
              "  After last packet: 0\n  2240 packets\n  Packet size: 188\n  Bit rate: - (No PCR's)\n");
}

// Four sync bytes a packet apart are needed to lock: two packets are not a stream.
TEST(StreamFigures, TwoPacketsAreTooShortToLock)
{
    FileReport report;
    EXPECT_FALSE(report.load(dataFile("2_mpegts_sdt_packets.ts")));
    EXPECT_NE(report.error().find("no transport stream found"), std::string::npos);
    EXPECT_EQ(report.fileInformationTree().text(), "2_mpegts_sdt_packets.ts\n  No data in file\n");
}

// zemctl info prints the three trees in the station's order and nothing else.
TEST(StreamFigures, InfoPrintsTheThreeTrees)
{
    const ProcessResult r = runZemctl({"info", dataFile("test-018.ts")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    FileReport report;
    ASSERT_TRUE(report.load(dataFile("test-018.ts")));
    EXPECT_EQ(r.out, report.fileInformationTree().text() + "\n" + report.pidTree().text() + "\n" + report.programTree().text());
    EXPECT_EQ(r.out.rfind("test-018.ts\n  18.800 bytes\n", 0), 0u);
    EXPECT_NE(r.out.find("\nPid list\n  0 PAT ("), std::string::npos);
    EXPECT_NE(r.out.find("\nProgram Information\n  Italia1\n    Program No.: 1\n    Provider: Mediaset\n"), std::string::npos);
}

TEST(StreamFigures, InfoJsonCarriesTheServiceTexts)
{
    const ProcessResult r = runZemctl({"info", "--json", dataFile("test-018.ts")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"serviceName\": \"Radio Monte Carlo 2\""), std::string::npos);
    EXPECT_NE(r.out.find("\"text\": \"Program Information\""), std::string::npos);
    EXPECT_NE(r.out.find("\"packetSize\": 188"), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
