// zemctl modulator and zemctl update: the settings words checked against what the modulator pages
// offer, and both commands through the real executable against boards of the device emulator
// served by the driver inside this test process, looking at what the emulated board holds after.

#include "TestSupport.h"
#include "qvapi/ControllerUpdate.h"
#include "qvapi/Device.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/tests/ModulatorBoard.h"
#include "zemctl/ModulatorSettings.h"
#include "zemctl/UpdateCommand.h"
#include "zemctl/UpdateProgress.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <qvusb/QvUsbProtocol.h>
#include <string>
#include <vector>

namespace {

using namespace zemctl;
using namespace zemctl::test;

// True when part occurs anywhere in text; an empty part always matches, since find of an empty
// string returns 0.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Splits each "key=value" text with splitSettingWord and keeps the given order, which the case
// that names a key twice relies on.
std::vector<SettingWord> wordsOf(const std::vector<std::string>& texts)
{
    std::vector<SettingWord> words;
    for (const std::string& text : texts)
        words.push_back(*splitSettingWord(text));
    return words;
}

// Returns the value of the first word with this key. A missing key yields "(no key)", so EXPECT_EQ
// fails with a readable value instead of matching an empty expectation.
std::string valueOf(const ModulatorSettings& settings, const std::string& key)
{
    for (const auto& [k, v] : settings.words())
        if (k == key)
            return v;
    return "(no " + key + ")";
}

// A variant-0 terrestrial modulator: 50..1000 MHz, -50.0..-15.0 dBm in 0.5 dB steps.
OutputLimits terrestrialLimits()
{
    // Levels are in tenths of a dB and frequencies in Hz: -500 is -50.0 dBm and step 5 is 0.5 dB.
    // So "level=-20.2" (-202) falls between steps, and "frequency=1001MHz" (1'001'000'000) is
    // above rfMaximum.
    OutputLimits limits;
    limits.rfMinimum = 50'000'000;
    limits.rfMaximum = 1'000'000'000;
    limits.levelMinimum = -500;
    limits.levelMaximum = -150;
    limits.levelStep = 5;
    return limits;
}

// Start-up settings as a board's factory blocks give them back.
ModulatorSettings factorySettings(ModulatorKind kind)
{
    // The vector is zero-filled to the size the kind's record needs, and the struct is copied over
    // its front. A kind not handled below keeps an all-zero record.
    std::vector<std::uint8_t> record(ModulatorSettings::modulationRecordSize(kind));
    if (kind == ModulatorKind::Cable) {
        // Aggregate initialisation fills the fields in declaration order.
        CABLEMODULATION cable{0, 5'000'000, 0, 1, 2, 12, 3};
        std::memcpy(record.data(), &cable, sizeof(cable));
    } else if (kind == ModulatorKind::Satellite) {
        SATMODULATION sat{};
        sat.codeRate = 1;
        sat.rollOff = 6;
        sat.symbolRate = 22'500'000;
        sat.plScramblingCode = 131072;
        sat.field16 = 3;
        sat.plScrambling = 1;
        sat.ccm = 1;
        std::memcpy(record.data(), &sat, sizeof(sat));
    } else if (kind == ModulatorKind::Terrestrial) {
        DVBTMODULATION t{};
        t.codeRate = 7;
        t.codeRateLowPriority = 7;
        t.modulation = 3;
        t.transmissionMode = 2;
        std::memcpy(record.data(), &t, sizeof(t));
    }
    // The same output record is used for every kind; only the modulation record differs.
    RFIFOUTPUT output{0, 1, {}, 50'000'000, 70'000'000, -350};
    return ModulatorSettings(kind, record, output);
}

// One table row. When refusal is non-null, apply must fail and its error must contain that text,
// and expected is not looked at. Otherwise every expected pair must be found after apply.
struct SettingsCase {
    const char* name;
    ModulatorKind kind;
    std::vector<std::string> words;
    // Expected key=value after applying, or the part of the refusal.
    std::vector<std::pair<const char*, const char*>> expected;
    const char* refusal;
};

TEST(ModulatorSettings, WordsAreCheckedAgainstWhatThePagesOffer)
{
    // Some expected values are not in the words: keys left alone keep the factory record's values,
    // as code-rate in the first row. Others are derived by apply, as annex B's symbol rate and
    // roll-off, or normalised, as "QAM16" to "qam16" and "474.5MHz" to 474500000.
    const SettingsCase cases[] = {
        {"terrestrial values and the output",
         ModulatorKind::Terrestrial,
         {"modulation=QAM16", "guard=1/8", "frequency=474.5MHz", "level=-20.5", "cell-id=4711"},
         {{"modulation", "qam16"},
          {"guard", "1/8"},
          {"frequency", "474500000"},
          {"level", "-20.5"},
          {"cell-id", "4711"},
          {"code-rate", "7/8"}},
         nullptr},
        {"annex B with QAM 256 takes its fixed rate, roll-off and flag",
         ModulatorKind::Cable,
         {"standard=annex-b", "modulation=qam256", "interleaver=I16/J8"},
         {{"standard", "annex-b"},
          {"symbol-rate", "5360537"},
          {"roll-off", "12%"},
          {"annex-b-mode", "on"},
          {"interleaver", "I16/J8"}},
         nullptr},
        {"annex B with QAM 64 leaves one interleaver",
         ModulatorKind::Cable,
         {"standard=annex-b", "modulation=qam64"},
         {{"interleaver", "I128/J1"}, {"roll-off", "18%"}, {"symbol-rate", "5056941"}},
         nullptr},
        {"annex B refuses another roll-off",
         ModulatorKind::Cable,
         {"modulation=qam64", "standard=annex-b", "roll-off=15%"},
         {},
         "offered: 18%"},
        {"annex C symbol rate limit", ModulatorKind::Cable, {"standard=annex-c", "symbol-rate=5.4M"}, {}, "5309734"},
        {"DVB-C symbol rate in MSymb/s",
         ModulatorKind::Cable,
         {"standard=dvb-c", "symbol-rate=6.9M", "modulation=qam256"},
         {{"symbol-rate", "6900000"}, {"modulation", "qam256"}, {"annex-b-mode", "off"}},
         nullptr},
        {"annex B mode only in free mode",
         ModulatorKind::Cable,
         {"standard=dvb-c", "annex-b-mode=on"},
         {},
         "free mode"},
        {"DSNG with 8PSK takes 2/3 when the stored rate is not offered",
         ModulatorKind::Satellite,
         {"standard=dsng", "modulation=8psk"},
         {{"code-rate", "2/3"}, {"roll-off", "35%"}},
         nullptr},
        {"DSNG with 8PSK refuses 3/4",
         ModulatorKind::Satellite,
         {"standard=dsng", "modulation=8psk", "code-rate=3/4"},
         {},
         "offered: 2/3, 5/6, 8/9"},
        {"DVB-S2 options belong to DVB-S2", ModulatorKind::Satellite, {"standard=dvb-s", "pilots=on"}, {}, "DVB-S2"},
        {"DVB-S2 with 32APSK",
         ModulatorKind::Satellite,
         {"standard=dvb-s2", "modulation=32apsk", "pilots=on"},
         {{"modulation", "32apsk"}, {"code-rate", "3/4"}, {"pilots", "on"}, {"pl-scrambling", "on"}},
         nullptr},
        {"hidden satellite options are not set", ModulatorKind::Satellite, {"ccm=off"}, {}, "cannot be set"},
        {"level outside the range", ModulatorKind::Terrestrial, {"level=-60"}, {}, "-50.0 to -15.0"},
        {"level between two steps", ModulatorKind::Terrestrial, {"level=-20.2"}, {}, "0.5 dB step"},
        {"RF outside the range", ModulatorKind::Terrestrial, {"frequency=1.2GHz"}, {}, "frequency"},
        {"RF above the range", ModulatorKind::Terrestrial, {"frequency=1001MHz"}, {}, "RF range"},
        {"fraction of a hertz", ModulatorKind::Terrestrial, {"frequency=474.0000005MHz"}, {}, "frequency"},
        {"unknown key", ModulatorKind::Terrestrial, {"symbol-rate=1M"}, {}, "unknown key 'symbol-rate'"},
        {"fixed standard", ModulatorKind::Terrestrial, {"standard=dvb-c"}, {}, "fixed"},
        {"a key twice", ModulatorKind::Terrestrial, {"guard=1/4", "guard=1/8"}, {}, "twice"},
        {"a value no list has", ModulatorKind::Terrestrial, {"modulation=qam256"}, {}, "qpsk, qam16, qam64"},
    };
    // SCOPED_TRACE tags each failure with the row name. Each row starts from fresh factory
    // settings, so no row sees another's changes. The terrestrial limits serve every kind.
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModulatorSettings settings = factorySettings(c.kind);
        std::string error;
        const bool applied = settings.apply(wordsOf(c.words), terrestrialLimits(), error);
        if (c.refusal) {
            EXPECT_FALSE(applied);
            EXPECT_TRUE(contains(error, c.refusal)) << error;
            continue;
        }
        // ASSERT ends the whole test at the first row that is refused unexpectedly, so later rows
        // are not checked.
        ASSERT_TRUE(applied) << error;
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(valueOf(settings, key), value) << key;
    }
}

// Output words mark only the output group as changed, and modulation words mark only the
// modulation group.
TEST(ModulatorSettings, OnlyTheChangedGroupsAreSentAndTheRecordIsFilledAsThePageFillsIt)
{
    ModulatorSettings output = factorySettings(ModulatorKind::Terrestrial);
    std::string error;
    ASSERT_TRUE(output.apply(wordsOf({"output=if", "if-frequency=-36MHz"}), terrestrialLimits(), error)) << error;
    EXPECT_TRUE(output.outputChanged());
    EXPECT_FALSE(output.modulationChanged());
    // After "output=if" the mode is 0, and the IF frequency may be negative: -36MHz becomes
    // -36'000'000.
    EXPECT_EQ(output.output().mode, 0);
    EXPECT_EQ(output.output().ifFrequency, -36'000'000);

    ModulatorSettings modulation = factorySettings(ModulatorKind::Terrestrial);
    ASSERT_TRUE(modulation.apply(wordsOf({"inversion=inverted"}), terrestrialLimits(), error)) << error;
    EXPECT_FALSE(modulation.outputChanged());
    ASSERT_TRUE(modulation.modulationChanged());
    DVBTMODULATION record{};
    // The changed record comes back as raw bytes and is copied into the struct to read its fields.
    std::memcpy(&record, modulation.modulation().data(), sizeof(record));
    EXPECT_EQ(record.spectralInversion, 1u);
    EXPECT_EQ(record.codeRateLowPriority, 7u);
    EXPECT_EQ(record.hierarchy, 0u);
    // factorySettings leaves byte32 zero, so this 1 comes from apply filling the record.
    // codeRateLowPriority keeps the factory 7.
    EXPECT_EQ(record.byte32, 1);
}

TEST(UpdateProgress, OneLineWithPhaseBarAndPercent)
{
    // The phase is padded to 25 columns, and the bar has 30 cells. At 50% that is 15 '#'. The
    // percent is right-aligned in three columns. The second check shows 100% as a full bar, and
    // the third shows -3 clamped to 0 with an empty bar.
    EXPECT_EQ(UpdateProgress::line("flash image 1 writing", 50),
              "flash image 1 writing    [###############---------------]  50%");
    EXPECT_EQ(UpdateProgress::line("controller verifying", 100),
              "controller verifying     [##############################] 100%");
    EXPECT_EQ(UpdateProgress::line("x", -3), "x                        [------------------------------]   0%");
}

TEST(UpdateCommand, AStoppedImageUpdateSaysWhatTheImageIsLeftAs)
{
    // Arguments are the phase reached, the final status and the 1-based image number. The message
    // depends on how far the phase got: idle means nothing was written, writing means partly
    // written, and verifying means not verified. A finished status reports written and verified.
    EXPECT_TRUE(
        contains(UpdateCommand::stoppedImageState(UPDATE_STAT_IDLE, UPDATE_STAT_FAILED, 1), "nothing was written"));
    EXPECT_TRUE(contains(UpdateCommand::stoppedImageState(UPDATE_STAT_WRITING, UPDATE_STAT_FAILED, 2),
                         "flash image 2 is left partly written"));
    EXPECT_TRUE(
        contains(UpdateCommand::stoppedImageState(UPDATE_STAT_VERIFYING, UPDATE_STAT_FAILED, 1), "not verified"));
    EXPECT_TRUE(contains(UpdateCommand::stoppedImageState(UPDATE_STAT_WRITING, UPDATE_STAT_FINISHED, 1),
                         "written and verified"));
}

// ---------------------------------------------------------------------------------------------
// Through the executable

class DeviceCommands : public testing::Test {
protected:
    void SetUp() override
    {
        // The pid plus a per-process counter gives every test its own store name, so parallel runs
        // and later tests never share objects. removeObjects first clears anything left under that
        // name.
        static int counter = 0;
        m_storeName = "ZEMCTLDEV_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        qvapi::CQVDevices::removeObjects(m_storeName);
        // All three variables are saved, with nullopt when unset, so TearDown can restore or unset
        // each. Only QVAPI_STORE_NAME is set here.
        for (const char* name : {"QVAPI_STORE_NAME", "QVUSB_RUNTIME_DIR", "QVUSB_DATA_DIR"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("QVAPI_STORE_NAME", m_storeName.c_str(), 1);
    }

    void TearDown() override
    {
        // The emulated driver is stopped first, so nothing still serves the board while its store
        // objects are removed and the environment is put back.
        m_driver.reset();
        qvapi::CQVDevices::removeObjects(m_storeName);
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    // One board, its FPGA booted from flash so that the modulator core answers.
    void startBoard(std::uint16_t type)
    {
        // Remembered for privateWord, which needs the model entry of this board type.
        m_type = type;
        // Assignment builds the new driver before the old one is destroyed. Tests that switch
        // boards call m_driver.reset() first, so that only one driver exists at a time.
        m_driver = std::make_unique<qvapi::test::EmulatedDriver>(std::vector<std::uint16_t>{type});
        std::string error;
        // A fatal failure inside this helper returns only from the helper. The calling test goes
        // on unless it checks for failures itself.
        ASSERT_TRUE(m_driver->start(error)) << error;
        CDevice device;
        device.Open(m_driver->devicePath(0).c_str());
        const std::uint8_t boot = 1;
        std::uint32_t none = 0;
        // none receives the returned byte count; no output buffer is passed.
        ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_FPGA_CONTROL, &boot, 1, nullptr, &none));
    }

    qvusb::emu::EmulatedDevice& device() { return m_driver->device(0); }
    std::uint32_t core(std::uint16_t address) { return qvapi::test::coreValue(device(), address); }

    // The 16-bit value at a private EEPROM offset, read by a board of this process.
    std::uint16_t privateWord(std::uint16_t offset)
    {
        // Opens its own CQVBoard on model entry 0 of this type, separate from the zemctl
        // processes.
        const _QVDEVICEINFO info = qvapi::test::modelEntry(m_type, 0);
        const std::string path = m_driver->devicePath(0);
        const _SBoardOpenParams params{path.c_str(), 0};
        CQVBoard board(&params, &info);
        std::uint8_t bytes[2] = {};
        std::uint32_t length = 2;
        EXPECT_TRUE(board.GetPrivateEEpromData(bytes, offset, &length, qvapi::kPrivateEepromGuard));
        // The two bytes are little-endian: {0x34, 0x12} gives 0x1234. EXPECT is used rather than
        // ASSERT so that a value is still returned after a failed read.
        return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }

    std::string writeTemp(const std::string& name, const std::string& bytes)
    {
        // Files go into the fixture's TempDir.
        const std::string path = m_temp.path() + "/" + name;
        writeFile(path, Bytes(bytes.begin(), bytes.end()));
        return path;
    }

    std::string m_storeName;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
    std::unique_ptr<qvapi::test::EmulatedDriver> m_driver;
    std::uint16_t m_type = 0;
    TempDir m_temp;
};

// Entries of the four-standard board in the listing.
constexpr const char* kCableEntry = "1";
// Entries are passed to zemctl as argument strings; the tests use them with board type 44.
constexpr const char* kTerrestrialEntry = "2";

TEST_F(DeviceCommands, TerrestrialSettingsReachTheCoreAndAreShownAsStored)
{
    startBoard(44);
    // The first show reads the board's stored start-up settings before anything is set; the JSON
    // level prints as whole dB (-35).
    ProcessResult r = runZemctl({"modulator", kTerrestrialEntry, "show", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* part : {"\"standard\": \"DVB-T/H\"", "\"source\": \"QVRC\"", "\"modulation\": \"qam64\"",
                             "\"transmission-mode\": \"8k\"", "\"frequency\": 50000000", "\"level\": -35"})
        EXPECT_TRUE(contains(r.out, part)) << part << " missing in:\n" << r.out;

    r = runZemctl({"modulator", kTerrestrialEntry, "set", "frequency=474MHz", "level=-20", "modulation=qam16",
                   "transmission-mode=2k", "guard=1/8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // zemctl reports the lock frequency in Hz after applying the words.
    EXPECT_TRUE(contains(r.out, "RF locked at 474000000 Hz")) << r.out;

    // 474 MHz with the factory SAW offset of 3 MHz: LO 1697 MHz (N 130, F 7, prescaler), IF2
    // 70 MHz, NCO offset 4 MHz, whose word the DVB-T/H core holds at 160.
    EXPECT_EQ(core(0x700), (130u << 12) | 7u);
    // Only the low 17 bits are compared; bits above are not checked.
    EXPECT_EQ(core(0x701) & 0x1FFFFu, (1u << 16) | (1u << 12) | 13u);
    EXPECT_EQ(core(160), 8134404u);
    // -20.0 dBm: the level sits above base − 31.5 dB, so the 6 dB step is on and the index counts
    // 0.5 dB steps down from the base, which is the highest level.
    DVBSOURCEDESCRIPTION description{};
    {
        // The base level is read from the board's own source description rather than fixed, so the
        // check follows whatever table model 44 carries.
        const _QVDEVICEINFO info = qvapi::test::modelEntry(44, qvapi::test::kTerrestrialEntry);
        const std::string path = m_driver->devicePath(0);
        const _SBoardOpenParams params{path.c_str(), 0};
        CQVBoard board(&params, &info);
        ASSERT_TRUE(board.DvbSource(qvapi::source::kDescription, &description));
    }
    const std::int32_t base = description.levelMaximum;
    // -20.0 dBm is -200 in tenths, so (base + 200) / 5 counts 0.5 dB steps below base. With base
    // -100 the index is 20, and with bit 6 set the register holds 84.
    EXPECT_EQ(core(0x500), static_cast<std::uint32_t>((base + 200) / 5) | (1u << 6));
    // QAM 16 is core code 1 (whole register 136); 2k is core code 0 in 132 bits 0..1, 1/8 guard
    // code 2 in bits 4..5; the hold bits are clear again.
    EXPECT_EQ(core(136), 1u);
    // Mask 0x33 keeps bits 0..1 and 4..5; guard code 2 shifted by 4 gives 0x20, and mode code 0
    // leaves bits 0..1 clear.
    EXPECT_EQ(core(132) & 0x33u, 0x20u);
    EXPECT_EQ(core(128) & 1u, 0u);
    EXPECT_EQ(core(0x800) & 1u, 0u);

    // Stored as start-up settings: a new process shows them.
    r = runZemctl({"modulator", kTerrestrialEntry, "show"});
    // The plain show prints one key=value line per setting, with the level at one decimal.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"modulation=qam16\n", "transmission-mode=2k\n", "guard=1/8\n", "frequency=474000000\n",
                             "level=-20.0\n", "output=rf\n"})
        EXPECT_TRUE(contains(r.out, line)) << line << " missing in:\n" << r.out;
}

TEST_F(DeviceCommands, RefusedValuesTouchNothing)
{
    startBoard(44);
    // Write records are cleared after booting, so any core write by the refused commands would
    // show up at the end.
    qvapi::test::clearCoreWrites(device());
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"level=-60"}, {"frequency=2GHz"}, {"modulation=8psk"}, {"symbol-rate=5M"}}) {
        std::vector<std::string> args = {"modulator", kTerrestrialEntry, "set"};
        args.insert(args.end(), words.begin(), words.end());
        const ProcessResult r = runZemctl(args);
        // Refused values exit with 2 and print nothing on stdout.
        EXPECT_EQ(r.exitCode, 2) << words.front() << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(qvapi::test::coreWrites(device()).empty());

    const ProcessResult r = runZemctl({"modulator", "7", "show"});
    // An entry that does not exist exits with 1, unlike a refused value.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "there is no board 7")) << r.err;
}

TEST_F(DeviceCommands, CableAndSatelliteCoresGetTheirCodes)
{
    startBoard(44);
    ProcessResult r = runZemctl({"modulator", kCableEntry, "set", "standard=annex-b", "modulation=qam256"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(core(392), 1u); // annex B flag
    // The record and the core number QAM 256 differently, so a value copied through unchanged
    // would fail here.
    EXPECT_EQ(core(396), 4u); // QAM 256: record code 5, core code 4
    EXPECT_TRUE(contains(r.out, "symbol-rate=5360537\n")) << r.out;
    // The first driver is dropped before startBoard builds the next one.
    m_driver.reset();

    startBoard(52);
    // Board 52 is addressed as entry 0.
    r = runZemctl({"modulator", "0", "set", "standard=dvb-s2", "modulation=8psk", "code-rate=3/5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(core(136), 12u); // MODCOD of 8PSK 3/5
    EXPECT_EQ((core(8) >> 4) & 3u, 2u);
    r = runZemctl({"modulator", "0", "set", "standard=dsng", "modulation=qam16", "code-rate=7/8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(core(16), 13u);
    EXPECT_EQ(core(8) & 1u, 0u);
}

TEST_F(DeviceCommands, FpgaImageIsWrittenVerifiedAndItsVersionStored)
{
    startBoard(61);
    // 100'001 bytes, an odd size, with a pattern that varies from byte to byte, so a shifted,
    // truncated or repeated block would not compare equal.
    std::string image(100'001, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + i / 251);
    const std::string file = writeTemp("new.qvxpof", image);
    // "--image 2" is 1-based; the emulator's flash images are 0-based, hence flashImage(1).
    const ProcessResult r = runZemctl({"update", "0", "fpga", file, "--image", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Flash image 2")) << r.out;
    const std::vector<std::uint8_t> flash = device().flashImage(1);
    // The flash may be larger than the image, so only the image's length is compared.
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    // The version for image 2 sits two bytes after the image version offset, and it must equal
    // currentVersion for board 61 and zero-based image 1.
    EXPECT_EQ(privateWord(qvapi::kEepromImageVersionOffset + 2), qvapi::FpgaUpdate::currentVersion(61, 1));

    // An empty file and a board without images are refused before anything is sent.
    const ProcessResult empty = runZemctl({"update", "0", "fpga", writeTemp("empty.qvxpof", "")});
    // An empty file fails with 1 and tells that the image was left untouched.
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(contains(empty.err, "nothing was written")) << empty.err;
}

TEST_F(DeviceCommands, ControllerIsProgrammedFromHexAndADamagedFileIsRefusedBeforeTheBoard)
{
    startBoard(61);
    std::vector<std::uint8_t> program(300);
    for (std::size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<std::uint8_t>(0x5A ^ (i * 3));
    std::string hex;
    // Builds Intel HEX: 300 bytes make 18 data records of 16 bytes and a last one of 12, at
    // addresses 0x0000 to 0x0120. Each record's checksum is the two's complement of the sum of
    // count, address high and low bytes, type 0 and data.
    for (std::size_t at = 0; at < program.size(); at += 16) {
        const std::size_t count = std::min<std::size_t>(16, program.size() - at);
        std::uint8_t sum = static_cast<std::uint8_t>(count + (at >> 8) + (at & 0xFF));
        // The longest text, ":%02X%04X00", is 9 characters plus the terminator.
        char field[16];
        std::snprintf(field, sizeof(field), ":%02X%04X00", static_cast<unsigned>(count), static_cast<unsigned>(at));
        hex += field;
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(field, sizeof(field), "%02X", program[at + i]);
            hex += field;
            sum = static_cast<std::uint8_t>(sum + program[at + i]);
        }
        std::snprintf(field, sizeof(field), "%02X\r\n", static_cast<unsigned>(static_cast<std::uint8_t>(-sum)));
        hex += field;
    }
    // End-of-file record.
    hex += ":00000001FF\r\n";

    // One wrong checksum digit: nothing reaches the controller.
    std::string damaged = hex;
    // Flips the low bit of the character just before the first line end, the last checksum
    // character of the first record.
    damaged[damaged.find("\r\n") - 1] ^= 1;
    ProcessResult r = runZemctl({"update", "0", "controller", writeTemp("damaged.qvxhex", damaged)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
    // Starts at 1 so the check also fails if the callback never runs.
    unsigned blocks = 1;
    device().withControllerBootLoader([&](qvusb::emu::ControllerBootLoader& c) { blocks = c.blocksWritten(); });
    EXPECT_EQ(blocks, 0u);

    r = runZemctl({"update", "0", "controller", writeTemp("good.qvxhex", hex)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::uint8_t> flash;
    device().withControllerBootLoader([&](qvusb::emu::ControllerBootLoader& c) { flash = c.flash(); });
    ASSERT_GE(flash.size(), program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), flash.begin()));
    // After programming, the controller version word in the private EEPROM holds the current
    // version.
    EXPECT_EQ(privateWord(qvapi::kEepromControllerVersionOffset), qvapi::ControllerUpdate::kCurrentVersion);

    // A board without the controller says so.
    m_driver.reset();
    // Board 44 is used here as a board without a stand-alone controller; the same good file is
    // refused with exit 1.
    startBoard(44);
    r = runZemctl({"update", "0", "controller", writeTemp("good2.qvxhex", hex)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "has no stand-alone controller")) << r.err;
}

} // namespace
