/*
 * Checks that PcrRestamper rewrites each PID's PCR field in place, so that a PCR equals the
 * previous one written plus the time taken to send the packets between them at the given bitrate.
 * onPcr takes the PID, the incoming PCR, the six field bytes, a packet counter, the packet size,
 * the bitrate and an enable flag. The first PCR of a chain is written back unchanged. Chains are
 * kept per PID, and restartChains starts them all anew.
 */
#include "streamlens/PcrRestamper.h"
#include "streamlens/TsPacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using streamlens::PcrRestamper;

namespace {

// Six PCR bytes holding pcr, reserved bits set as a multiplexer writes them.
struct Field {
    explicit Field(std::uint64_t pcr)
    {
        // Set before writePcr so the tests can check that writing a PCR leaves these reserved bits
        // as they were.
        bytes[4] = 0x7E;
        streamlens::writePcr(bytes, pcr);
    }
    std::uint64_t pcr() const { return streamlens::readPcr(bytes); }
    std::uint8_t bytes[6] = {};
};

struct ChainCase {
    const char* name;
    bool enabled;
    double bitrate;
    std::uint64_t secondCounter;  // the first PCR comes at counter 1000
    std::uint64_t written;        // what the second PCR (incoming 99 000 000) becomes
};

class Chain : public ::testing::TestWithParam<ChainCase> {};

}  // namespace

TEST_P(Chain, AdvancesByTheTransmissionTime)
{
    const ChainCase& c = GetParam();
    PcrRestamper restamper;
    Field first(5'000'000);
    restamper.onPcr(0x100, first.pcr(), first.bytes, 1000, 188, c.bitrate, c.enabled);
    EXPECT_EQ(first.pcr(), 5'000'000u) << "a chain starts with its PCR unchanged";
    Field second(99'000'000);
    restamper.onPcr(0x100, second.pcr(), second.bytes, c.secondCounter, 188, c.bitrate, c.enabled);
    EXPECT_EQ(second.pcr(), c.written);
    EXPECT_EQ(second.bytes[4] & 0x7E, 0x7E) << "reserved bits keep their value";
    // The chain records the incoming PCR and counter, not the value written into the field.
    EXPECT_EQ(restamper.chain(0x100).GetLastPCR(), 99'000'000u);
    EXPECT_EQ(restamper.chain(0x100).GetLastPacketCnt(), c.secondCounter);
}

// Every case but the first leaves the incoming PCR as it came: the feature is off, the bitrate is
// zero or NaN, the tick count is too large, or the counter is lower than the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Chain,
    ::testing::Values(
        // round(100 × 188 × 27 000 000 ÷ 10 000 000 × 8) = 406 080 ticks
        ChainCase{"hundredPacketsAt10M", true, 10'000'000, 1100, 5'000'000 + 406'080},
        ChainCase{"off", false, 10'000'000, 1100, 99'000'000},
        ChainCase{"zeroBitrate", true, 0, 1100, 99'000'000},
        ChainCase{"notANumber", true, std::numeric_limits<double>::quiet_NaN(), 1100, 99'000'000},
        ChainCase{"tickCountOutOfRange", true, 1e-300, 1100, 99'000'000},
        ChainCase{"counterWentBack", true, 10'000'000, 10, 99'000'000}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PcrRestamper, RestartedChainsPassTheirNextPcrUnchanged)
{
    PcrRestamper restamper;
    Field a(1000);
    restamper.onPcr(0x100, a.pcr(), a.bytes, 0, 188, 10'000'000, true);
    Field b(2000);
    restamper.onPcr(0x100, b.pcr(), b.bytes, 100, 188, 10'000'000, true);
    EXPECT_EQ(b.pcr(), 1000u + 406'080u);

    // After a restart, the next PCR is left unchanged again and starts a new chain from counter
    // 200.
    restamper.restartChains();
    Field c(777'777);
    restamper.onPcr(0x100, c.pcr(), c.bytes, 200, 188, 10'000'000, true);
    EXPECT_EQ(c.pcr(), 777'777u);
    Field d(0);
    restamper.onPcr(0x100, d.pcr(), d.bytes, 300, 188, 10'000'000, true);
    EXPECT_EQ(d.pcr(), 777'777u + 406'080u);
}

TEST(PcrRestamper, WrapsPastTheBaseRange)
{
    PcrRestamper restamper;
    // The full PCR range is 2^33 bases times 300 extensions; adding 406 080 ticks to top gives
    // that range plus 5, which wraps to 5.
    const std::uint64_t top = (std::uint64_t{1} << 33) * 300 - 406'080 + 5;
    Field a(top);
    restamper.onPcr(0x100, a.pcr(), a.bytes, 0, 188, 10'000'000, true);
    Field b(0);
    restamper.onPcr(0x100, b.pcr(), b.bytes, 100, 188, 10'000'000, true);
    EXPECT_EQ(b.pcr(), 5u);  // base 0, extension 5
}

TEST(PcrRestamper, ChainsArePerPid)
{
    PcrRestamper restamper;
    Field a(1000), b(50'000);
    restamper.onPcr(0x100, a.pcr(), a.bytes, 0, 188, 10'000'000, true);
    restamper.onPcr(0x200, b.pcr(), b.bytes, 50, 188, 10'000'000, true);
    EXPECT_EQ(b.pcr(), 50'000u);  // its own chain's start
    Field c(0);
    // Counter 100 is still measured from PID 0x100's counter 0; the packet on 0x200 does not move
    // it.
    restamper.onPcr(0x100, c.pcr(), c.bytes, 100, 188, 10'000'000, true);
    EXPECT_EQ(c.pcr(), 1000u + 406'080u);
}
