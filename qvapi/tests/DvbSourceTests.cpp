// The board's front-end source against emulated boards: which source a board gets, its
// description, the start-up settings it keeps in the core's non-volatile area across power cycles
// (and never loses to a failed read), the core marker, the error it reports, the RF bitrate and
// the register dump.

#include "SourceRecords.h"
#include "qvapi/DvbSourceRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qvapi::test;
namespace source = qvapi::source;

std::string nameOf(const DVBSOURCEDESCRIPTION& d)
{
    // The name field may be filled without a terminator, so strnlen bounds it by the field's size.
    return std::string(d.name, ::strnlen(d.name, sizeof(d.name)));
}

// ---------------------------------------------------------------------------------------------
// The source a board gets

struct ChoiceCase {
    std::uint16_t type;
    std::size_t entry;
    const char* name;
    std::uint32_t sourceClass;
    std::uint32_t rfMinimum;
    std::uint32_t rfMaximum;
    std::int32_t levelMinimum;
    std::int32_t levelMaximum;
    std::int32_t sawMaximum;
};

class SourceChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SourceChoiceTest, TheDeviceInformationChoosesTheSourceAndItsDescription)
{
    const ChoiceCase c = GetParam();
    // The rig starts an emulated board of that type and entry; open returns the board object to
    // drive.
    ModulatorBoard rig(c.type, c.entry);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    CQVBoard& board = rig.open();
    DVBSOURCEDESCRIPTION d{};
    ASSERT_TRUE(board.DvbSource(source::kDescription, &d));
    EXPECT_EQ(nameOf(d), c.name);
    EXPECT_EQ(d.sourceClass, c.sourceClass);
    EXPECT_EQ(d.rfMinimum, c.rfMinimum);
    EXPECT_EQ(d.rfMaximum, c.rfMaximum);
    // The tuning step, the level step and the fields up to the offset limits are the same for
    // every board.
    EXPECT_EQ(d.tuningStep, 0u);
    EXPECT_EQ(d.levelMinimum, c.levelMinimum);
    EXPECT_EQ(d.levelMaximum, c.levelMaximum);
    EXPECT_EQ(d.levelStep, 5);
    EXPECT_EQ(d.fixed192, 2u);
    EXPECT_EQ(d.internalTable, 0u);
    EXPECT_EQ(d.fixed200, 2000000u);
    EXPECT_EQ(d.gainLimits, 0x03FF0000u);
    EXPECT_EQ(d.offsetLimits, 0x03FFFC01u);
    // The SAW offset range is symmetric around zero, and it is zero on both ways for types 52 and
    // 61.
    EXPECT_EQ(d.sawOffsetMinimum, -c.sawMaximum);
    EXPECT_EQ(d.sawOffsetMaximum, c.sawMaximum);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SourceChoiceTest,
    ::testing::Values(ChoiceCase{44, kAtscEntry, "QVRA", 1, 50000000, 1000000000, -500, -150, 30000000},
                      ChoiceCase{44, kCableEntry, "QVRB", 1, 50000000, 1000000000, -500, -150, 30000000},
                      ChoiceCase{44, kTerrestrialEntry, "QVRC", 2, 50000000, 1000000000, -500, -150, 30000000},
                      ChoiceCase{44, kIsdbtEntry, "QVRD", 2, 50000000, 1000000000, -500, -150, 30000000},
                      ChoiceCase{63, kTerrestrialEntry, "QVRC", 2, 50000000, 1000000000, -350, 20, 30000000},
                      ChoiceCase{63, kAtscEntry, "QVRA", 1, 50000000, 1000000000, -350, 20, 30000000},
                      ChoiceCase{52, 0, "QVRE", 1, 950000000, 2150000000u, -450, -100, 0},
                      ChoiceCase{61, 0, "QVRE", 1, 950000000, 2150000000u, -450, -100, 0}));

TEST(SourceChoice, ABoardWithoutAModulatorHasNoSource)
{
    // A type 70 board fails the description without setting a source error, and it reports a
    // bitrate of zero.
    ModulatorBoard rig(70, 0);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    CQVBoard& board = rig.open();
    DVBSOURCEDESCRIPTION d{};
    EXPECT_FALSE(board.DvbSource(source::kDescription, &d));
    EXPECT_EQ(board.GetDVBSourceError(), DVBSOURCE_NO_ERROR);
    EXPECT_EQ(board.GetDVBSOurceRfBitrate(), 0u);
}

// ---------------------------------------------------------------------------------------------
// One board per standard

class StandardSourceTest : public ::testing::TestWithParam<StandardBoard> {
protected:
    // The rig is a member built from the test parameter, so it is made in the constructor and only
    // started in SetUp.
    StandardSourceTest() : m_rig(GetParam().type, GetParam().entry) {}

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_rig.start(error)) << error;
        m_rig.open();
    }

    CQVBoard& board() { return m_rig.board(); }
    Standard standard() const { return GetParam().standard; }

    std::vector<std::uint8_t> readStoredModulation()
    {
        // The buffer takes the size of the standard's modulation record; a failed read is
        // reported, and the zero-filled buffer is still returned.
        std::vector<std::uint8_t> record(changedModulation(standard()).size(), 0);
        EXPECT_TRUE(board().DvbSource(source::kReadStoredModulation, record.data()));
        return record;
    }

    ModulatorBoard m_rig;
};

TEST_P(StandardSourceTest, StoredModulationSurvivesAPowerCycle)
{
    std::vector<std::uint8_t> record = changedModulation(standard());
    // The changed record must differ from the factory one, or reading it back would prove nothing.
    ASSERT_NE(record, factoryModulation(standard()));
    ASSERT_TRUE(board().DvbSource(source::kStoreModulation, record.data()));
    std::string error;
    m_rig.powerCycle(error);
    EXPECT_EQ(readStoredModulation(), record);
}

TEST_P(StandardSourceTest, AWrongValidityWordBringsTheFactorySettingsAndStoresThem)
{
    std::vector<std::uint8_t> record = changedModulation(standard());
    ASSERT_TRUE(board().DvbSource(source::kStoreModulation, record.data()));
    const std::uint16_t address = modulationBlockAddress(standard());
    const std::vector<std::uint8_t> wrong = {0x12, 0x34};
    // The first two bytes of the stored block are overwritten with a value that is not the
    // validity word.
    m_rig.writeNonVolatile(address, wrong);

    EXPECT_EQ(readStoredModulation(), factoryModulation(standard()));
    // The read returned the factory settings and also wrote them over the invalid block, so its
    // first bytes changed.
    EXPECT_NE(m_rig.readNonVolatile(address, 2), wrong) << "the factory block took the invalid one's place";
    std::string error;
    m_rig.powerCycle(error);
    // After a power cycle, the rewritten factory block is still what is read.
    EXPECT_EQ(readStoredModulation(), factoryModulation(standard()));
}

// A read that fails says so and leaves the stored settings alone: a passing fault must not wipe
// what the board keeps.
TEST_P(StandardSourceTest, AFailedReadNeverReplacesTheStoredSettings)
{
    std::vector<std::uint8_t> record = changedModulation(standard());
    ASSERT_TRUE(board().DvbSource(source::kStoreModulation, record.data()));
    CALIBRATION calibration{};
    calibration.iGain = 505;
    calibration.qGain = 498;
    calibration.iOffsetLow = -12;
    calibration.iOffsetHigh = 7;
    ASSERT_TRUE(board().DvbSource(source::kStoreCalibration, &calibration));

    m_rig.device().faults().failEepromReads(true);
    // The buffer is filled with 0xEE so the check below shows a failed read writes nothing into
    // it.
    std::vector<std::uint8_t> during(record.size(), 0xEE);
    EXPECT_FALSE(board().DvbSource(source::kReadStoredModulation, during.data()));
    EXPECT_EQ(during, std::vector<std::uint8_t>(record.size(), 0xEE)) << "nothing is made up";
    CALIBRATION duringCalibration{};
    EXPECT_FALSE(board().DvbSource(source::kReadCalibration, &duringCalibration));
    RFIFOUTPUT output{};
    EXPECT_FALSE(board().DvbSource(source::kReadStoredOutput, &output));
    // Initialising also fails while EEPROM reads fail.
    EXPECT_FALSE(board().DvbSource(source::kInitialise, nullptr));
    m_rig.device().faults().failEepromReads(false);

    // With the fault cleared, the stored modulation and calibration come back unchanged.
    EXPECT_EQ(readStoredModulation(), record);
    CALIBRATION after{};
    ASSERT_TRUE(board().DvbSource(source::kReadCalibration, &after));
    EXPECT_EQ(bytesOf(after), bytesOf(calibration));
}

TEST_P(StandardSourceTest, FactoryDefaultsReplaceEveryGroup)
{
    std::vector<std::uint8_t> record = changedModulation(standard());
    ASSERT_TRUE(board().DvbSource(source::kStoreModulation, record.data()));
    RFIFOUTPUT output{};
    output.mode = 0;
    output.rfFrequency = 0;
    output.ifFrequency = 36000000;
    output.level = -250;
    ASSERT_TRUE(board().DvbSource(source::kStoreOutput, &output));

    ASSERT_TRUE(board().DvbSource(source::kFactoryDefaults, nullptr));
    EXPECT_EQ(readStoredModulation(), factoryModulation(standard()));
    const bool satellite = standard() == Standard::Satellite;
    RFIFOUTPUT stored{};
    ASSERT_TRUE(board().DvbSource(source::kReadStoredOutput, &stored));
    // The satellite source and the others have separate defaults for output, frequencies, level
    // and calibration; outside satellite, the calibration default is only the SAW offset.
    EXPECT_EQ(stored.mode, 1);
    EXPECT_EQ(stored.rfFrequency, satellite ? 950000000u : 50000000u);
    EXPECT_EQ(stored.ifFrequency, satellite ? 100000000 : 70000000);
    EXPECT_EQ(stored.level, satellite ? -450 : -350);
    CALIBRATION calibration{};
    ASSERT_TRUE(board().DvbSource(source::kReadCalibration, &calibration));
    CALIBRATION factory{};
    if (satellite) {
        factory.iGain = 300;
        factory.qGain = 300;
        factory.iOffsetLow = 180;
        factory.qOffsetLow = 50;
        factory.iOffsetHigh = 60;
        factory.qOffsetHigh = 40;
    } else {
        factory.sawOffset = 3000000;
    }
    EXPECT_EQ(bytesOf(calibration), bytesOf(factory));
}

TEST_P(StandardSourceTest, TheMarkerIsWrittenOnceAndReportsTheReset)
{
    const std::uint8_t codes[] = {3, 0, 1, 2, 4}; // in the order of Standard
    // The codes follow the order of Standard's values; the marker at non-volatile address 120 is
    // that code followed by a variant, 0 for type 44 and 1 for every other type.
    const std::uint8_t code = codes[static_cast<int>(standard())];
    const std::uint8_t variant = GetParam().type == 44 ? 0 : 1;
    EXPECT_EQ(m_rig.readNonVolatile(120, 2), (std::vector<std::uint8_t>{code, variant}));
    // The flag starts at 7, so reading 1 shows the command wrote it.
    std::uint32_t reset = 7;
    ASSERT_TRUE(board().DvbSource(source::kResetFlag, &reset));
    // The cable source's code is 0, which a fresh EEPROM does not hold either.
    EXPECT_EQ(reset, 1u);

    std::string error;
    m_rig.powerCycle(error);
    ASSERT_TRUE(board().DvbSource(source::kResetFlag, &reset));
    // The marker is already in place after the power cycle, so the flag reads 0.
    EXPECT_EQ(reset, 0u);
}

// A refused or unknown command is a failure with a reason, not "No Errors".
TEST_P(StandardSourceTest, RefusedAndUnknownCommandsReportAFailure)
{
    std::uint32_t unused = 0;
    // Reading the lock flags is refused on these boards and sets DVBSOURCE_FAILED.
    EXPECT_FALSE(board().DvbSource(source::kLockFlags, &unused));
    EXPECT_EQ(board().GetDVBSourceError(), DVBSOURCE_FAILED);
    EXPECT_STREQ(board().GetDVBSourceErrorString(), "The DVBSource didn`t fucntion correct");

    DVBSOURCEDESCRIPTION d{};
    ASSERT_TRUE(board().DvbSource(source::kDescription, &d));
    // A successful command clears the error left by the refused one.
    EXPECT_EQ(board().GetDVBSourceError(), DVBSOURCE_NO_ERROR);

    m_rig.board().SetDeviceEnable(FALSE);
    std::uint32_t status = 0;
    // With the device disabled, reading the core status fails and sets the error again.
    EXPECT_FALSE(board().DvbSource(source::kCoreStatus, &status));
    EXPECT_EQ(board().GetDVBSourceError(), DVBSOURCE_FAILED);
}

TEST_P(StandardSourceTest, RfBitrateComesFromTheStandardsRegister)
{
    const bool satellite = standard() == Standard::Satellite;
    // Distinct values in registers 24, 108 and 156 show which one the bitrate comes from: 108 for
    // satellite, 24 for the rest.
    m_rig.device().withModulatorCore([&](qvusb::emu::ModulatorCore& core) {
        core.setValue(24, 19906542);
        core.setValue(108, 40000000);
        core.setValue(156, 58000000);
    });
    EXPECT_EQ(board().GetDVBSOurceRfBitrate(), satellite ? 40000000u : 19906542u);
    if (satellite) {
        // Register 8 set to 2 << 4, that is 32, makes the satellite source report register 156
        // instead.
        m_rig.device().withModulatorCore([](qvusb::emu::ModulatorCore& core) { core.setValue(8, 2u << 4); });
        EXPECT_EQ(board().GetDVBSOurceRfBitrate(), 58000000u) << "DVB-S2 has its own rate register";
    }
}

// The dump walks 0..2303, words below 512 and single registers above, past the standard's gaps.
TEST_P(StandardSourceTest, TheRegisterDumpWalksEverythingButTheGaps)
{
    struct Gap {
        std::uint16_t first, last;
    };
    // Front-end gaps that every standard but satellite skips, on top of its own core gaps.
    const std::vector<Gap> frontEnd = {{544, 776}, {778, 1032}, {1034, 1279}, {1281, 1795}, {1797, 2047}, {2049, 2303}};
    std::vector<Gap> gaps;
    switch (standard()) {
    case Standard::Terrestrial: gaps = {{48, 127}, {228, 511}}; break;
    case Standard::Isdbt: gaps = {{48, 127}, {204, 511}}; break;
    case Standard::Atsc: gaps = {{44, 255}, {308, 511}}; break;
    case Standard::Cable: gaps = {{44, 255}, {324, 347}, {352, 387}, {404, 511}}; break;
    case Standard::Satellite: gaps = {{256, 511}, {544, 1279}, {1281, 1795}, {1797, 2047}, {2049, 2303}}; break;
    }
    if (standard() != Standard::Satellite)
        gaps.insert(gaps.end(), frontEnd.begin(), frontEnd.end());
    std::vector<std::uint16_t> expected;
    // Addresses step by 4 below 512 and by 1 above: 0, 4, 8, ..., 508, then 512, 513 and on to
    // 2303.
    for (unsigned address = 0; address <= 2303;) {
        bool inGap = false;
        for (const Gap& g : gaps)
            inGap = inGap || (g.first <= address && address <= g.last);
        if (!inGap)
            expected.push_back(static_cast<std::uint16_t>(address));
        address += address < 512 ? 4 : 1;
    }
    m_rig.device().withModulatorCore([](qvusb::emu::ModulatorCore& core) {
        core.setValue(4, 0xDEADBEEF);
        core.setValue(0x500, 0x1234);
    });

    std::vector<std::uint32_t> values(source::kDumpCapacity, 0);
    std::vector<std::uint16_t> addresses(source::kDumpCapacity, 0);
    REGISTERDUMP dump{};
    dump.values = values.data();
    dump.addresses = addresses.data();
    ASSERT_TRUE(board().DvbSource(source::kRegisterDump, &dump));
    std::uint16_t count = 0;
    // The number of entries is taken from the first two bytes of the dump record.
    std::memcpy(&count, &dump, sizeof(count));
    ASSERT_EQ(count, expected.size());
    addresses.resize(count);
    EXPECT_EQ(addresses, expected);
    // Addresses 0 and 4 lie outside every standard's gaps, so index 1 always holds address 4.
    EXPECT_EQ(values[1], 0xDEADBEEFu) << "a core register is read whole";
    const auto front = std::find(addresses.begin(), addresses.end(), 0x500);
    if (front != addresses.end()) {
        // 0x500 is 1280, which falls between the gaps in every case; 0x1234 read one byte wide
        // gives 0x34.
        EXPECT_EQ(values[front - addresses.begin()], 0x34u) << "a front-end register is read one byte wide";
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, StandardSourceTest, ::testing::ValuesIn(standardBoards()), standardCaseName);

// ---------------------------------------------------------------------------------------------
// Constellation quality from the decoder SNR

class SnrBoard : public CQVBoard {
public:
    using CQVBoard::CQVBoard;
    // Answers the decoder SNR command with a fixed 234 tenths and passes every other command to
    // the real source.
    BOOL DvbSource(std::uint32_t command, void* record) override
    {
        if (command == source::kDecoderSnr && record != nullptr) {
            const std::uint16_t tenths = 234;
            std::memcpy(record, &tenths, sizeof(tenths));
            return TRUE;
        }
        return CQVBoard::DvbSource(command, record);
    }
};

TEST(ConstellationQuality, SnrAndEvmFollowTheDecoderSnr)
{
    ModulatorBoard rig(63, kTerrestrialEntry);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    // The quality command asks DvbSource for the decoder SNR through the virtual call, so the
    // override's 234 reaches it and becomes 23.4.
    auto board = rig.openAs<SnrBoard>();
    CONSTELLATIONQUALITY quality{};
    ASSERT_TRUE(board->DvbSource(source::kConstellationQuality, &quality));
    EXPECT_EQ(quality.valid, 1u);
    EXPECT_DOUBLE_EQ(quality.snr, 23.4);
    // The EVM is 100 / 10^(SNR / 20): 23.4 / 20 = 1.17, 10^1.17 is about 14.79, and 100 / 14.79 is
    // about 6.76.
    EXPECT_NEAR(quality.evm, 100.0 / std::pow(10.0, 1.17), 1e-9);
    EXPECT_NEAR(quality.evm, 6.76, 0.005);
}

// Without a decoder (a modulator's source has none) there is no quality to report.
TEST(ConstellationQuality, WithoutADecoderTheQualityFails)
{
    ModulatorBoard rig(63, kTerrestrialEntry);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    CQVBoard& board = rig.open();
    CONSTELLATIONQUALITY quality{};
    // Without the override the decoder SNR cannot be read, so quality fails, stays invalid and
    // sets DVBSOURCE_FAILED.
    EXPECT_FALSE(board.DvbSource(source::kConstellationQuality, &quality));
    EXPECT_EQ(quality.valid, 0u);
    EXPECT_EQ(board.GetDVBSourceError(), DVBSOURCE_FAILED);
}

} // namespace
