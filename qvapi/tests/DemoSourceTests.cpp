// The demo board's simulated tuner and DVB-T/H modulator: every command the station's tuner and
// modulator pages send, with the record each answers.

#include "qvapi/AlpsTDHD1Demo.h"
#include "qvapi/DemoBoard.h"
#include "qvapi/QvSourceRCDemo.h"
#include "qvapi/DvbSourceRecords.h"

#include "EmulatedDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace {

namespace source = qvapi::source;

constexpr std::uint8_t kFill = 0xAA;

using Bytes = std::vector<std::uint8_t>;

template <typename T> void place(Bytes& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

template <typename T> Bytes recordBytes(const T& record)
{
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

struct PageCommand {
    std::uint32_t command;
    std::size_t recordSize;
    // What the record holds afterwards, from the record as it went in (all kFill).
    std::function<Bytes(Bytes)> expected;
};

void PrintTo(const PageCommand& c, std::ostream* out)
{
    *out << "command " << c.command;
}

Bytes untouched(Bytes in)
{
    return in;
}

template <typename T> std::function<Bytes(Bytes)> value(T v)
{
    return [v](Bytes in) {
        place(in, 0, v);
        return in;
    };
}

Bytes tuning(Bytes in)
{
    place<std::uint32_t>(in, 0, 474000000);
    for (const auto& [offset, v] : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {8, 0}, {12, 7}, {16, 7}, {20, 3}, {24, 2}, {28, 0}, {32, 0}})
        place<std::uint32_t>(in, offset, v);
    return in;
}

Bytes output(Bytes)
{
    RFIFOUTPUT o{};
    o.status = 1;
    o.mode = 1;
    o.rfFrequency = 500000000;
    o.ifFrequency = 70000000;
    o.level = -200;
    return recordBytes(o);
}

Bytes modulation(Bytes)
{
    DVBTMODULATION m{};
    m.codeRate = 7;
    m.codeRateLowPriority = 7;
    m.modulation = 3;
    m.transmissionMode = 2;
    return recordBytes(m);
}

Bytes quality(Bytes in)
{
    place<std::uint32_t>(in, 0, 1);
    place<double>(in, 8, 23.4);
    place<double>(in, 16, 4.65);
    return in;
}

Bytes description(Bytes)
{
    DVBSOURCEDESCRIPTION d{};
    std::strncpy(d.name, "QVRCDemo", sizeof(d.name));
    d.sourceClass = 2;
    d.rfMinimum = 50000000;
    d.rfMaximum = 1000000000;
    d.levelMinimum = -350;
    d.levelMaximum = 20;
    d.levelStep = 5;
    d.fixed192 = 2;
    d.fixed200 = 2000000;
    d.gainLimits = 0x03FF0000;
    d.offsetLimits = 0x03FFFC01;
    d.sawOffsetMinimum = -30000000;
    d.sawOffsetMaximum = 30000000;
    return recordBytes(d);
}

class DemoSourceTest : public ::testing::TestWithParam<PageCommand> {
protected:
    void SetUp() override
    {
        m_runtime = qvapi::test::makeTempDirectory("qvapi-demo-source");
        ASSERT_FALSE(m_runtime.empty());
        ::setenv("QVUSB_RUNTIME_DIR", m_runtime.c_str(), 1);
        m_board = std::make_unique<CQVDemoBoard>();
        // The tuner keeps the frequency of the last tuning.
        TUNINGRECORD tune{};
        tune.frequency = 474000000;
        tune.inversion = 2;
        ASSERT_TRUE(m_board->DvbSource(source::kSetTuning, &tune));
    }

    void TearDown() override
    {
        m_board.reset();
        std::filesystem::remove_all(m_runtime);
    }

    std::string m_runtime;
    std::unique_ptr<CQVDemoBoard> m_board;
};

TEST_P(DemoSourceTest, EveryPageCommandIsAnswered)
{
    const PageCommand c = GetParam();
    Bytes record(c.recordSize, kFill);
    ASSERT_TRUE(m_board->DvbSource(c.command, record.data()));
    EXPECT_EQ(record, c.expected(Bytes(c.recordSize, kFill)));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DemoSourceTest,
    ::testing::Values(
        // Tuner page.
        PageCommand{source::kCurrentTuning, sizeof(TUNINGRECORD), tuning},
        PageCommand{source::kSetTuning, sizeof(TUNINGRECORD), untouched},
        PageCommand{source::kConfirmTuning, sizeof(TUNINGRECORD), untouched},
        PageCommand{source::kLockFlags, 4, value<std::uint32_t>(15)},
        PageCommand{source::kBitErrors, 4, value<std::uint32_t>(0)},
        PageCommand{source::kTunerCommand13, 4, value<std::uint32_t>(0)},
        PageCommand{source::kSignalStrength, 4, value<std::uint16_t>(40000)},
        PageCommand{source::kDecoderSnr, 4, value<std::uint16_t>(750)},
        PageCommand{source::kReceivedParameters, sizeof(TUNINGRECORD), tuning},
        PageCommand{source::kConstellationQuality, sizeof(CONSTELLATIONQUALITY), quality},
        PageCommand{source::kTunerCommand18, 4, untouched},
        // Modulator pages.
        PageCommand{source::kDescription, sizeof(DVBSOURCEDESCRIPTION), description},
        PageCommand{source::kInitialise, 4, untouched},
        PageCommand{source::kReadStoredModulation, sizeof(DVBTMODULATION), modulation},
        PageCommand{source::kApplyModulation, sizeof(DVBTMODULATION), untouched},
        PageCommand{source::kStoreModulation, sizeof(DVBTMODULATION), untouched},
        PageCommand{source::kCoreStatus, 4, value<std::uint32_t>(1)},
        PageCommand{source::kReadStoredOutput, sizeof(RFIFOUTPUT), output},
        PageCommand{source::kApplyOutput, sizeof(RFIFOUTPUT), untouched},
        PageCommand{source::kStoreOutput, sizeof(RFIFOUTPUT), untouched},
        PageCommand{source::kReadOutput, sizeof(RFIFOUTPUT), output},
        PageCommand{source::kSetFrequency, 4, untouched},
        PageCommand{source::kSetLevel, 4, untouched},
        PageCommand{source::kReadCalibration, sizeof(CALIBRATION), [](Bytes) { return Bytes(16, 0); }},
        PageCommand{source::kApplyCalibration, sizeof(CALIBRATION), untouched},
        PageCommand{source::kStoreCalibration, sizeof(CALIBRATION), untouched},
        PageCommand{source::kRfBitrate, 4, value<std::uint32_t>(0)},
        // Register view.
        PageCommand{source::kRegisterDump, sizeof(REGISTERDUMP), value<std::uint16_t>(0)}));

TEST(DemoSource, TheConstellationWandersFromCallToCall)
{
    CAlpsTDHD1Demo tuner;
    CONSTELLATION first{};
    ASSERT_EQ(tuner.command(source::kConstellation, &first), source::kDone);
    ASSERT_EQ(first.count, CAlpsTDHD1Demo::kConstellationPoints);
    ASSERT_NE(first.points, nullptr);
    EXPECT_EQ(first.iScale, 0x3FFF);
    EXPECT_EQ(first.qScale, 0x3FFF);
    const std::vector<CONSTELLATIONPOINT> before(first.points, first.points + first.count);
    for (const auto& p : before) {
        EXPECT_LE(std::abs(p.i), 14200);
        EXPECT_LE(std::abs(p.q), 14200);
    }
    CONSTELLATION second{};
    ASSERT_EQ(tuner.command(source::kConstellation, &second), source::kDone);
    EXPECT_NE(std::memcmp(before.data(), second.points, sizeof(CONSTELLATIONPOINT) * second.count), 0);
}

TEST(DemoSource, EachSimulatedSourceAnswersOnlyItsOwnCommands)
{
    CAlpsTDHD1Demo tuner;
    CQvSourceRCDemo modulator;
    std::uint32_t word = 0;
    EXPECT_EQ(tuner.command(source::kCoreStatus, &word), source::kUnknown);
    EXPECT_EQ(modulator.command(source::kLockFlags, &word), source::kUnknown);
    EXPECT_EQ(tuner.command(source::kT2Plp, &word), source::kUnknown);
    EXPECT_EQ(modulator.command(source::kT2Plp, &word), source::kUnknown);
    DVBSOURCEDESCRIPTION d{};
    ASSERT_EQ(tuner.command(source::kDescription, &d), source::kDone);
    EXPECT_STREQ(d.name, "QVLxx");
    EXPECT_EQ(d.rfMinimum, 174000000u);
    EXPECT_EQ(d.rfMaximum, 862000000u);
    EXPECT_EQ(d.tuningStep, 166666u);
    EXPECT_EQ(d.constellationScale, 0x3FFF3FFFu);
}

} // namespace
