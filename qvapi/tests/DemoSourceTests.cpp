// The demo board's simulated tuner and DVB-T/H modulator: every command the station's tuner and
// modulator pages send, with the record each answers.

#include "qvapi/AlpsTDHD1Demo.h"
#include "qvapi/DemoBoard.h"
#include "qvapi/QvSourceRCDemo.h"
#include "qvapi/DvbSourceRecords.h"

#include "EmulatedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Which part of the demo board answers a command.
enum class Answerer { Tuner, Modulator, Both, Board };

struct PageCommand {
    std::uint32_t command;
    std::size_t recordSize;
    // What the record holds afterwards, from the record as it went in (all kFill).
    std::function<Bytes(Bytes)> expected;
    Answerer answerer;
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

// A fresh demo board; its base names a socket, kept out of /run.
template <typename Base> class DemoBoardFixture : public Base {
protected:
    void SetUp() override
    {
        m_runtime = qvapi::test::makeTempDirectory("qvapi-demo-source");
        ASSERT_FALSE(m_runtime.empty());
        ::setenv("QVUSB_RUNTIME_DIR", m_runtime.c_str(), 1);
        m_board = std::make_unique<CQVDemoBoard>();
    }

    void TearDown() override
    {
        m_board.reset();
        std::filesystem::remove_all(m_runtime);
    }

    std::string m_runtime;
    std::unique_ptr<CQVDemoBoard> m_board;
};

class DemoSourceTest : public DemoBoardFixture<::testing::TestWithParam<PageCommand>> {
protected:
    void SetUp() override
    {
        DemoBoardFixture::SetUp();
        // The tuner keeps the frequency of the last tuning.
        TUNINGRECORD tune{};
        tune.frequency = 474000000;
        tune.inversion = 2;
        ASSERT_TRUE(m_board->DvbSource(source::kSetTuning, &tune));
    }
};

using DemoPages = DemoBoardFixture<::testing::Test>;

TEST_P(DemoSourceTest, EveryPageCommandIsAnswered)
{
    const PageCommand c = GetParam();
    Bytes record(c.recordSize, kFill);
    ASSERT_TRUE(m_board->DvbSource(c.command, record.data()));
    EXPECT_EQ(record, c.expected(Bytes(c.recordSize, kFill)));

    // The board says TRUE whatever its sources answer, so a command that nobody knows would pass
    // unseen above: the simulated source meant for it must say done, the other that it does not
    // know the command.
    if (c.answerer == Answerer::Board)
        return;
    CAlpsTDHD1Demo tuner;
    CQvSourceRCDemo modulator;
    Bytes scratch(c.recordSize, kFill);
    const bool byTuner = c.answerer == Answerer::Tuner || c.answerer == Answerer::Both;
    const bool byModulator = c.answerer == Answerer::Modulator || c.answerer == Answerer::Both;
    EXPECT_EQ(tuner.command(c.command, scratch.data()), byTuner ? source::kDone : source::kUnknown);
    scratch.assign(c.recordSize, kFill);
    EXPECT_EQ(modulator.command(c.command, scratch.data()), byModulator ? source::kDone : source::kUnknown);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DemoSourceTest,
    ::testing::Values(
        // Tuner page.
        PageCommand{source::kCurrentTuning, sizeof(TUNINGRECORD), tuning, Answerer::Tuner},
        PageCommand{source::kSetTuning, sizeof(TUNINGRECORD), untouched, Answerer::Tuner},
        PageCommand{source::kConfirmTuning, sizeof(TUNINGRECORD), untouched, Answerer::Tuner},
        PageCommand{source::kLockFlags, 4, value<std::uint32_t>(15), Answerer::Tuner},
        PageCommand{source::kBitErrors, 4, value<std::uint32_t>(0), Answerer::Tuner},
        PageCommand{source::kTunerCommand13, 4, value<std::uint32_t>(0), Answerer::Tuner},
        PageCommand{source::kSignalStrength, 4, value<std::uint16_t>(40000), Answerer::Tuner},
        PageCommand{source::kDecoderSnr, 4, value<std::uint16_t>(750), Answerer::Tuner},
        PageCommand{source::kReceivedParameters, sizeof(TUNINGRECORD), tuning, Answerer::Tuner},
        PageCommand{source::kConstellationQuality, sizeof(CONSTELLATIONQUALITY), quality, Answerer::Board},
        PageCommand{source::kTunerCommand18, 4, untouched, Answerer::Tuner},
        // Modulator pages.
        PageCommand{source::kDescription, sizeof(DVBSOURCEDESCRIPTION), description, Answerer::Both},
        PageCommand{source::kInitialise, 4, untouched, Answerer::Both},
        PageCommand{source::kReadStoredModulation, sizeof(DVBTMODULATION), modulation, Answerer::Modulator},
        PageCommand{source::kApplyModulation, sizeof(DVBTMODULATION), untouched, Answerer::Modulator},
        PageCommand{source::kStoreModulation, sizeof(DVBTMODULATION), untouched, Answerer::Modulator},
        PageCommand{source::kCoreStatus, 4, value<std::uint32_t>(1), Answerer::Modulator},
        PageCommand{source::kReadStoredOutput, sizeof(RFIFOUTPUT), output, Answerer::Modulator},
        PageCommand{source::kApplyOutput, sizeof(RFIFOUTPUT), untouched, Answerer::Modulator},
        PageCommand{source::kStoreOutput, sizeof(RFIFOUTPUT), untouched, Answerer::Modulator},
        PageCommand{source::kReadOutput, sizeof(RFIFOUTPUT), output, Answerer::Modulator},
        PageCommand{source::kSetFrequency, 4, untouched, Answerer::Modulator},
        PageCommand{source::kSetLevel, 4, untouched, Answerer::Modulator},
        PageCommand{source::kReadCalibration, sizeof(CALIBRATION), [](Bytes) { return Bytes(16, 0); }, Answerer::Modulator},
        PageCommand{source::kApplyCalibration, sizeof(CALIBRATION), untouched, Answerer::Modulator},
        PageCommand{source::kStoreCalibration, sizeof(CALIBRATION), untouched, Answerer::Modulator},
        PageCommand{source::kRfBitrate, 4, value<std::uint32_t>(0), Answerer::Modulator},
        // Register view.
        PageCommand{source::kRegisterDump, sizeof(REGISTERDUMP), value<std::uint16_t>(0), Answerer::Both}));

// The terrestrial tuner page on a fresh demo board, as it starts, applies a tuning and polls:
// what it is told must be values it accepts and can show.
TEST_F(DemoPages, TheTunerPageStartsOnATuningItAcceptsAndReadsBackWhatItApplied)
{
    DVBSOURCEDESCRIPTION tunerDescription{};
    ASSERT_EQ(CAlpsTDHD1Demo().command(source::kDescription, &tunerDescription), source::kDone);

    // Start: the page takes the current tuning and applies it again at once, so it must lie in
    // the page's range (50.5..858 MHz) and the tuner's own, with a bandwidth the list holds.
    TUNINGRECORD current{};
    ASSERT_TRUE(m_board->DvbSource(source::kCurrentTuning, &current));
    EXPECT_GE(current.frequency, 50500000u);
    EXPECT_LE(current.frequency, 858000000u);
    EXPECT_GE(current.frequency, tunerDescription.rfMinimum);
    EXPECT_LE(current.frequency, tunerDescription.rfMaximum);
    EXPECT_LE(current.bandWidth, 2u);

    // Apply, as the page fills the record.
    TUNINGRECORD tune{};
    tune.frequency = 610000000;
    tune.inversion = 2;
    tune.bandWidth = 1;
    ASSERT_TRUE(m_board->DvbSource(source::kSetTuning, &tune));
    ASSERT_TRUE(m_board->DvbSource(source::kConfirmTuning, &tune));

    // Poll: locked (the four lamps green), few bit errors (a green lamp), and received
    // parameters that each have a text on the page, at the frequency applied.
    std::uint32_t lock = 0;
    ASSERT_TRUE(m_board->DvbSource(source::kLockFlags, &lock));
    EXPECT_EQ(lock & 0xFu, 0xFu);
    std::uint32_t bitErrors = 1000;
    ASSERT_TRUE(m_board->DvbSource(source::kBitErrors, &bitErrors));
    EXPECT_LT(bitErrors, 60u);
    TUNINGRECORD received{};
    ASSERT_TRUE(m_board->DvbSource(source::kReceivedParameters, &received));
    EXPECT_EQ(received.frequency, 610000000u);
    EXPECT_LE(received.modulation, 5u);
    EXPECT_LE(received.guardInterval, 3u);
    EXPECT_LE(received.hierarchy, 3u);
    for (const std::uint32_t rate : {received.codeRate, received.codeRateLowPriority})
        EXPECT_TRUE((rate >= 1 && rate <= 7) || rate == 9) << rate;
    EXPECT_TRUE(received.transmissionMode == 0 || received.transmissionMode == 2) << received.transmissionMode;
    std::uint32_t snr = 0;
    ASSERT_TRUE(m_board->DvbSource(source::kDecoderSnr, &snr));
    EXPECT_GT(snr & 0xFFFFu, 0u);

    // The constellation through the board's entry: points that fall inside the plot (half its
    // full scale of 49151 either way) and scale words the plot can use.
    CONSTELLATION points{};
    ASSERT_TRUE(m_board->DvbSource(source::kConstellation, &points));
    ASSERT_EQ(points.count, CAlpsTDHD1Demo::kConstellationPoints);
    ASSERT_NE(points.points, nullptr);
    for (std::uint32_t k = 0; k < points.count; ++k) {
        EXPECT_LE(std::abs(points.points[k].i), 49151 / 2) << k;
        EXPECT_LE(std::abs(points.points[k].q), 49151 / 2) << k;
    }
    EXPECT_GT(points.iScale, 0);
    EXPECT_GT(points.qScale, 0);
    CONSTELLATIONQUALITY quality{};
    ASSERT_TRUE(m_board->DvbSource(source::kConstellationQuality, &quality));
    EXPECT_EQ(quality.valid, 1u);
    EXPECT_GT(quality.snr, 0.0);
    EXPECT_GT(quality.evm, 0.0);

    // The next start of the page finds the tuning applied.
    ASSERT_TRUE(m_board->DvbSource(source::kCurrentTuning, &current));
    EXPECT_EQ(current.frequency, 610000000u);
}

// The DVB-T/H modulation page and the RF and IF page on a fresh demo board: the stored settings
// they start from are entries of their lists and values inside the ranges the description gives,
// and the apply, store and poll steps are answered.
TEST_F(DemoPages, TheModulatorPagesStartOnValuesTheyOfferAndTheirStepsAreAnswered)
{
    DVBTMODULATION stored{};
    ASSERT_TRUE(m_board->DvbSource(source::kReadStoredModulation, &stored));
    const auto offered = [](std::uint32_t code, std::vector<std::uint32_t> codes) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    EXPECT_TRUE(offered(stored.modulation, {0, 1, 3})) << stored.modulation;
    EXPECT_TRUE(offered(stored.transmissionMode, {0, 1, 2})) << stored.transmissionMode;
    EXPECT_TRUE(offered(stored.guardInterval, {0, 1, 2, 3})) << stored.guardInterval;
    EXPECT_TRUE(offered(stored.codeRate, {1, 2, 3, 5, 7})) << stored.codeRate;
    EXPECT_TRUE(offered(stored.bandWidth, {0, 1, 2, 3})) << stored.bandWidth;
    EXPECT_TRUE(offered(stored.spectralInversion, {0, 1})) << stored.spectralInversion;
    stored.byte32 = 1;
    EXPECT_TRUE(m_board->DvbSource(source::kApplyModulation, &stored));
    EXPECT_TRUE(m_board->DvbSource(source::kStoreModulation, &stored));
    std::uint32_t status = 0;
    ASSERT_TRUE(m_board->DvbSource(source::kCoreStatus, &status));
    EXPECT_EQ(status & 1u, 1u); // "In Sync"

    DVBSOURCEDESCRIPTION d{};
    ASSERT_TRUE(m_board->DvbSource(source::kDescription, &d));
    EXPECT_STREQ(d.name, "QVRCDemo");
    ASSERT_LT(d.rfMinimum, d.rfMaximum);
    ASSERT_LT(d.levelMinimum, d.levelMaximum);
    ASSERT_GT(d.levelStep, 0);
    EXPECT_EQ((d.levelMaximum - d.levelMinimum) % d.levelStep, 0);
    RFIFOUTPUT output{};
    ASSERT_TRUE(m_board->DvbSource(source::kReadStoredOutput, &output));
    EXPECT_LE(output.mode, 1u);
    EXPECT_GE(output.rfFrequency, d.rfMinimum);
    EXPECT_LE(output.rfFrequency, d.rfMaximum);
    EXPECT_GE(output.level, d.levelMinimum);
    EXPECT_LE(output.level, d.levelMaximum);
    EXPECT_EQ((output.level - d.levelMinimum) % d.levelStep, 0);
    EXPECT_TRUE(m_board->DvbSource(source::kApplyOutput, &output));
    EXPECT_TRUE(m_board->DvbSource(source::kStoreOutput, &output));
    RFIFOUTPUT current{};
    ASSERT_TRUE(m_board->DvbSource(source::kReadOutput, &current));
    EXPECT_NE(current.status, 0); // the "Locked" lamp green in RF mode
    std::int32_t level = d.levelMinimum;
    EXPECT_TRUE(m_board->DvbSource(source::kSetLevel, &level));
    std::int32_t frequency = static_cast<std::int32_t>(d.rfMinimum);
    EXPECT_TRUE(m_board->DvbSource(source::kSetFrequency, &frequency));
}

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
