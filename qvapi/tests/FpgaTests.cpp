/*
 * Tests, against an emulated USB device, how a board picks and loads an FPGA configuration file
 * for each mode, and how it saves and restores register words in its private EEPROM. SetUp starts
 * the emulator with zero FPGA delays, and open builds a ProbeBoard over the emulated device path.
 * Tests write configuration files into the emulator's data directory and check the board's answers
 * against the emulator's request log and loaded personality. ProbeBoard logs every front-end
 * command under a mutex so the command order of a load can be checked. TearDown removes the files
 * and restores the default timing, because FpgaUpdate::setTiming is called on the class rather
 * than on one board.
 */
#include "EmulatedDriver.h"
#include "qvapi/Board.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/ModelTables.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qvapi;

// Looks up the USB model row for the product id of a board type and takes that row's first entry;
// an unknown type gives a zero-filled info, so later name lookups see empty names.
_QVDEVICEINFO infoForType(std::uint16_t type)
{
    const ModelRow* row = findModel(kBusUsb, qvusb::qvUsbProductIdForType(type));
    return row ? row->entries[0] : _QVDEVICEINFO{};
}

// A board that shows its configuration paths and keeps the front-end commands it was given.
class ProbeBoard : public CQVBoard {
public:
    using CQVBoard::configurationDirectory;
    using CQVBoard::configurationPath;
    using CQVBoard::CQVBoard;

    // One logged front-end call: the command number, the first four bytes of the record for
    // command 53 (0 for any other command or a null record), and whether FPGA programming was busy
    // when the call arrived.
    struct Command {
        std::uint32_t command;
        std::uint32_t value; // the u32 of command 53
        bool busy;
    };

    // The call is logged before it goes to CQVBoard, so it appears even if the base call fails,
    // and busy is sampled before the base call runs.
    BOOL DvbSource(std::uint32_t command, void* record) override
    {
        std::uint32_t value = 0;
        if (command == 53 && record != nullptr)
            std::memcpy(&value, record, sizeof(value));
        {
            // The lock covers only the push and is released before the forwarded call.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back({command, value, IsFpgaProgBusy() != FALSE});
        }
        return CQVBoard::DvbSource(command, record);
    }

    // Returns a copy taken under the lock, so a test can index it while the board keeps logging.
    std::vector<Command> commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    std::mutex m_mutex;
    std::vector<Command> m_commands;
};

// File name suffixes indexed by FPGA mode number 0 to 9; modelFileName indexes this array
// directly, so the order must match the mode values the board uses.
constexpr const char* kSuffixes[] = {
    "_DVB_PLAY.qvxcfg", "_SMPTE_PLAY.qvxcfg", "_RAW_PLAY.qvxcfg",   "_DVB_REC.qvxcfg", "_SMPTE_REC.qvxcfg",
    "_RAW_REC.qvxcfg",  "_DVB.qvxcfg",        "_DVB_DEFAULT.hwcfg", ".qvxcfg",         "_DVB_CONFIG.qvxcfg",
};

class FpgaTest : public ::testing::Test {
protected:
    // One emulated device of board type 44, the same type that SetUp passes to infoForType.
    FpgaTest() : m_driver({44}) {}

    void SetUp() override
    {
        ::setenv("QVAPI_STORE_NAME", ("QVAPITEST_FPGA_" + std::to_string(::getpid())).c_str(), 1);
        // Zero delays and a 1 ms poll keep each load short; TearDown puts the defaults back.
        FpgaTiming fast;
        fast.settle = fast.dvbModeExtra = fast.strobe = std::chrono::milliseconds(0);
        fast.poll = std::chrono::milliseconds(1);
        FpgaUpdate::setTiming(fast);
        std::string error;
        ASSERT_TRUE(m_driver.start(error)) << error;
        m_info = infoForType(44);
    }

    void TearDown() override
    {
        m_driver.removeFiles();
        FpgaUpdate::setTiming(FpgaTiming{});
    }

    std::unique_ptr<ProbeBoard> open()
    {
        // The board is given pointers to m_params and m_info, so both live in the fixture rather
        // than in this function.
        m_params = {m_driver.devicePath(0).c_str(), 0};
        auto board = std::make_unique<ProbeBoard>(&m_params, &m_info);
        board->GetLastErrorString();
        // The front end's programming after a load needs no real milliseconds against the emulator.
        board->setFrontEndWaitUnit(std::chrono::microseconds(0));
        return board;
    }

    std::string dataPath(const std::string& name) { return m_driver.dataDirectory() + "/" + name; }

    // Configuration files differ in content, so each gives its own personality.
    std::string writeConfiguration(const std::string& name, std::size_t size = 4096)
    {
        // Byte i is (i*31 + 7*name length + last character) & 0xFF, and then the name itself is
        // appended, so different names give different content. For example, byte 0 of
        // "QVMBUSB_DVB_PLAY.qvxcfg" (23 characters, ending in 'g' = 103) is (161 + 103) & 0xFF =
        // 8. The name must not be empty.
        const std::string path = dataPath(name);
        std::ofstream file(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i)
            file.put(static_cast<char>((i * 31 + name.size() * 7 + name.back()) & 0xFF));
        file.write(name.data(), static_cast<std::streamsize>(name.size()));
        return path;
    }

    // Counts every configuration-start request logged since the emulator started, so tests either
    // compare with an earlier count or expect 0.
    std::size_t configurationDownloads()
    {
        const auto log = m_driver.device(0).requestLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const qvusb::emu::LoggedRequest& r) {
            return r.request == qvusb::kVendorFpgaConfigStart;
        }));
    }

    // The default mode takes the base model name and every other mode takes the model name; for
    // example, the _DVB_REC suffix gives QVMBUSB_DVB_REC.qvxcfg.
    static std::string modelFileName(int mode)
    {
        // Entry 0 of the four-standard model: model name "QVMBUSB", base model name "QVMAUSB".
        return std::string(mode == FPGA_MODE_DEFAULT ? "QVMAUSB" : "QVMBUSB") + kSuffixes[mode];
    }

    test::EmulatedDriver m_driver;
    _QVDEVICEINFO m_info{};
    // A null path and -1 mark the parameters as unset until open fills them.
    _SBoardOpenParams m_params{nullptr, -1};
};

// ---------------------------------------------------------------------------------------------
// Paths

class FpgaModeTest : public FpgaTest, public ::testing::WithParamInterface<int> {};

// For each mode, the path is the data directory followed by the model file name. Asking
// IsFPGAUpToDate for a mode also makes that mode current, as the last check shows.
TEST_P(FpgaModeTest, PathFollowsModeAndModelName)
{
    const auto mode = static_cast<_FPGAModeEnum>(GetParam());
    auto board = open();
    EXPECT_EQ(board->configurationPath(mode), dataPath(modelFileName(mode)));
    EXPECT_FALSE(board->IsFPGAUpToDate(mode)) << "nothing is loaded yet";
    EXPECT_EQ(board->GetCurFPGAMode(), mode);
}

// A second ProgramFPGA for an up-to-date mode sends no download and leaves the emulator's
// personality unchanged.
TEST_P(FpgaModeTest, ProgramLoadsOnceAndThenReportsUpToDate)
{
    const auto mode = static_cast<_FPGAModeEnum>(GetParam());
    const std::string path = writeConfiguration(modelFileName(mode));
    auto board = open();
    const std::size_t before = configurationDownloads();

    ASSERT_TRUE(board->ProgramFPGA(mode)) << board->GetLastErrorString();
    EXPECT_EQ(configurationDownloads(), before + 1);
    EXPECT_EQ(board->GetFPGAFirmwareName(), path);
    EXPECT_TRUE(board->GetDeviceEnable());
    EXPECT_TRUE(board->IsUSBFPGAProgrammed());
    EXPECT_TRUE(board->IsFPGAUpToDate(mode));
    EXPECT_FALSE(board->IsFpgaProgBusy());
    // The personality identifies which file content the emulator holds.
    const std::uint64_t personality = m_driver.device(0).personality();

    ASSERT_TRUE(board->ProgramFPGA(mode));
    EXPECT_EQ(configurationDownloads(), before + 1) << "an up-to-date mode was loaded again";
    EXPECT_EQ(m_driver.device(0).personality(), personality);
}

// Range(0, 10) covers modes 0 to 9, one for each suffix.
INSTANTIATE_TEST_SUITE_P(AllModes, FpgaModeTest, ::testing::Range(0, 10));

TEST_F(FpgaTest, ModeOutsideTheTableIsRefused)
{
    auto board = open();
    // DVB_REC is made current first, so the checks can see that a refused mode never replaces it;
    // none of -1, 10 or 1000 sends a download or a front-end command.
    ASSERT_TRUE(board->IsFPGAUpToDate(FPGA_MODE_DVB_REC) == FALSE);
    for (const int mode : {-1, 10, 1000}) {
        EXPECT_FALSE(board->IsFPGAUpToDate(static_cast<_FPGAModeEnum>(mode)));
        EXPECT_EQ(board->GetCurFPGAMode(), FPGA_MODE_DVB_REC) << "a refused mode became current";
        EXPECT_EQ(board->configurationPath(static_cast<_FPGAModeEnum>(mode)), "");
        EXPECT_FALSE(board->ProgramFPGA(static_cast<_FPGAModeEnum>(mode)));
    }
    EXPECT_EQ(configurationDownloads(), 0u);
    EXPECT_TRUE(board->commands().empty());
}

TEST_F(FpgaTest, BoardStartsInDefaultMode)
{
    auto board = open();
    EXPECT_EQ(board->GetCurFPGAMode(), FPGA_MODE_DEFAULT);
    EXPECT_EQ(board->GetFPGAFirmwareName(), "");
}

TEST_F(FpgaTest, ModelNameIsBoundedByItsField)
{
    // Every byte of the name field is filled with no terminator; the expected path takes only the
    // field's bytes, 30 of them.
    std::memset(m_info.modelName, 'X', sizeof(m_info.modelName));
    auto board = open();
    EXPECT_EQ(board->configurationPath(FPGA_MODE_DVB_PLAY), dataPath(std::string(30, 'X') + "_DVB_PLAY.qvxcfg"));
}

TEST_F(FpgaTest, DirectoryComesFromTheEnvironment)
{
    // A trailing "//" on QVUSB_DATA_DIR is trimmed away. With the variable unset, the directory
    // ends in /share/qvusb. The variable is then set back to the data directory so later tests
    // find their files.
    const std::string data = m_driver.dataDirectory();
    ::setenv("QVUSB_DATA_DIR", (data + "//").c_str(), 1);
    EXPECT_EQ(ProbeBoard::configurationDirectory(), data);
    ::unsetenv("QVUSB_DATA_DIR");
    const std::string fallback = ProbeBoard::configurationDirectory();
    EXPECT_TRUE(fallback.ends_with("/share/qvusb")) << fallback;
    ::setenv("QVUSB_DATA_DIR", data.c_str(), 1);
}

// Capacity passed in, and the text and length expected back.
struct NameCase {
    std::uint32_t capacity;
    const char* text;
    std::uint32_t length;
};

TEST_F(FpgaTest, NameGettersCutToTheBuffer)
{
    auto board = open();
    // The reported length is the smaller of the capacity and the seven characters of the name.
    // Capacities 30 and 8 hold the whole name and its terminator. Capacity 7 keeps six characters
    // plus the terminator but still reports 7. Capacity 1 gives an empty string.
    for (const NameCase& c :
         {NameCase{30, "QVMBUSB", 7}, NameCase{8, "QVMBUSB", 7}, NameCase{7, "QVMBUS", 7}, NameCase{1, "", 1}}) {
        char buffer[40];
        std::memset(buffer, '#', sizeof(buffer));
        std::uint32_t length = c.capacity;
        board->GetFpgaFileName(buffer, &length);
        EXPECT_STREQ(buffer, c.text) << c.capacity;
        EXPECT_EQ(length, c.length) << c.capacity;
        // The '#' at index capacity proves nothing was written past the given capacity.
        EXPECT_EQ(buffer[c.capacity], '#') << "written past the buffer";
    }
    char buffer[30];
    std::uint32_t length = sizeof(buffer);
    board->GetFpgaDefaultFileName(buffer, &length);
    EXPECT_STREQ(buffer, "QVMAUSB");
    EXPECT_EQ(length, 7u);
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST_F(FpgaTest, EachModeChangeLoadsItsOwnFile)
{
    // The two files differ in size, so their personalities differ. Going back to DVB_PLAY
    // downloads again, for three downloads in all, because only the current mode counts as up to
    // date.
    writeConfiguration(modelFileName(FPGA_MODE_DVB_PLAY));
    writeConfiguration(modelFileName(FPGA_MODE_DVB_REC), 5000);
    auto board = open();
    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    const std::uint64_t play = m_driver.device(0).personality();
    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_REC));
    EXPECT_NE(m_driver.device(0).personality(), play);
    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    EXPECT_EQ(m_driver.device(0).personality(), play);
    EXPECT_EQ(configurationDownloads(), 3u);
}

TEST_F(FpgaTest, LoadHoldsTheCoreAndStartsTheFrontEnd)
{
    writeConfiguration(modelFileName(FPGA_MODE_DVB_PLAY));
    auto board = open();
    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    const auto commands = board->commands();
    // Expected order: 53 with value 1 while programming is busy, then 19, then 16.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].command, 53u);
    EXPECT_EQ(commands[0].value, 1u);
    EXPECT_TRUE(commands[0].busy) << "busy while programming";
    EXPECT_EQ(commands[1].command, 19u);
    EXPECT_EQ(commands[2].command, 16u);
}

TEST_F(FpgaTest, MissingFileSendsNothing)
{
    auto board = open();
    EXPECT_FALSE(board->ProgramFPGA(FPGA_MODE_SMPTE_PLAY));
    const char* text = board->GetLastErrorString();
    ASSERT_NE(text, nullptr);
    // The message is "FPGA file not found: \r\n" followed by the full path; a missing file is
    // detected before any command is sent.
    EXPECT_EQ(std::string(text), "FPGA file not found: \r\n" + dataPath(modelFileName(FPGA_MODE_SMPTE_PLAY)));
    EXPECT_EQ(configurationDownloads(), 0u);
    EXPECT_TRUE(board->commands().empty()) << "the core was held for nothing";
    EXPECT_FALSE(board->IsFpgaProgBusy());
}

TEST_F(FpgaTest, RefusedLoadIsNotRememberedAndIsTriedAgain)
{
    const std::string path = writeConfiguration(modelFileName(FPGA_MODE_DVB_PLAY));
    auto board = open();
    // The emulator refuses the configuration. Afterwards the firmware name is empty, the device is
    // disabled and the last command is 53 with value 0. The second ProgramFPGA succeeds, showing
    // that a failed load is not remembered as current.
    m_driver.device(0).faults().refuseFpgaConfig(5);

    EXPECT_FALSE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    const char* text = board->GetLastErrorString();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Error loading FPGA file:\r\n" + path);
    EXPECT_EQ(board->GetFPGAFirmwareName(), "");
    EXPECT_FALSE(board->GetDeviceEnable());
    EXPECT_FALSE(board->IsFPGAUpToDate(FPGA_MODE_DVB_PLAY));
    ASSERT_FALSE(board->commands().empty());
    EXPECT_EQ(board->commands().back().command, 53u);
    EXPECT_EQ(board->commands().back().value, 0u) << "the core stays held after a failure";
    const std::size_t refused = configurationDownloads();
    EXPECT_GE(refused, 1u);

    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY)) << board->GetLastErrorString();
    EXPECT_GT(configurationDownloads(), refused);
    EXPECT_EQ(board->GetFPGAFirmwareName(), path);
    EXPECT_TRUE(board->GetDeviceEnable());
}

TEST_F(FpgaTest, FileOutsideTheDataDirectoryIsNotLoaded)
{
    const std::string outside = m_driver.runtimeDirectory() + "/stray.qvxcfg";
    std::ofstream(outside, std::ios::binary) << "not a configuration";
    auto board = open();
    // A file outside the data directory is refused before any download, and no firmware name is
    // kept.
    EXPECT_FALSE(board->ProgramFPGAFirmware(outside.c_str()));
    EXPECT_EQ(board->GetFPGAFirmwareName(), "");
    EXPECT_FALSE(board->GetDeviceEnable());
    EXPECT_EQ(configurationDownloads(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Saved register words

TEST_F(FpgaTest, SavedRegisterWordsRoundTrip)
{
    // Word 0 includes 0x600, that is bits 9 and 10, so the restore can be seen to drop them.
    const std::uint32_t words[kWrittenWordCount] = {0x08016001 | 0x600, 0x08064846, 1000, 2000, 3, 4, 5};
    auto board = open();
    {
        // Each CQvRegisters lives only inside its braces and is gone before the next board call.
        CQvRegisters registers(board.get());
        std::copy(std::begin(words), std::end(words), registers.registry().words);
    }
    ASSERT_TRUE(board->StoreFpgaRegs());

    std::uint8_t saved[75];
    std::uint32_t length = sizeof(saved);
    ASSERT_TRUE(board->GetPrivateEEpromData(saved, kEepromSavedRegistersOffset, &length, kPrivateEepromGuard));
    // The block holds a two-byte little-endian header followed by the words, 4 bytes each from
    // offset 2, read back here in host order.
    EXPECT_EQ(saved[0] | (saved[1] << 8), 63592);
    for (unsigned i = 0; i < kWrittenWordCount; ++i) {
        std::uint32_t stored = 0;
        std::memcpy(&stored, saved + 2 + 4 * i, 4);
        EXPECT_EQ(stored, words[i]) << "word " << i;
    }

    {
        CQvRegisters registers(board.get());
        // The words are overwritten with a value unlike any saved word, so the restore can be seen
        // to act.
        std::fill_n(registers.registry().words, kWrittenWordCount, 0xDEADBEEF);
    }
    ASSERT_TRUE(board->ReStoreFpgaRegs(FALSE));
    {
        CQvRegisters registers(board.get());
        EXPECT_EQ(registers.registry().words[0], words[0] & ~0x600u) << "bits 9 and 10 are never restored";
        for (unsigned i = 1; i < kWrittenWordCount; ++i)
            EXPECT_EQ(registers.registry().words[i], words[i]) << "word " << i;
    }

    // TRUE ignores the saved block and restores the defaults.
    ASSERT_TRUE(board->ReStoreFpgaRegs(TRUE));
    {
        CQvRegisters registers(board.get());
        EXPECT_TRUE(registers.CheckDefaults()) << "forced restore gives the defaults";
    }
}

TEST_F(FpgaTest, SavingTheRegisterWordsReportsAFailedWrite)
{
    auto board = open();
    // The stall fails only the first EEPROM write; the second store succeeds.
    m_driver.device(0).faults().injectControlFault(qvusb::kVendorWriteEeprom, qvusb::UsbResult::Stall);
    EXPECT_FALSE(board->StoreFpgaRegs());
    EXPECT_TRUE(board->StoreFpgaRegs());
}

TEST_F(FpgaTest, RestoreWithoutValidBlockGivesDefaults)
{
    auto board = open();
    // A zeroed header makes the saved block invalid, so even a non-forced restore falls back to
    // the defaults and undoes the change to word 3.
    const std::uint8_t invalid[2] = {0x00, 0x00};
    std::uint32_t length = sizeof(invalid);
    ASSERT_TRUE(board->WritePrivateEEpromData(invalid, kEepromSavedRegistersOffset, &length, kPrivateEepromGuard));
    {
        CQvRegisters registers(board.get());
        registers.registry().words[3] = 12345;
    }
    ASSERT_TRUE(board->ReStoreFpgaRegs(FALSE));
    CQvRegisters registers(board.get());
    EXPECT_TRUE(registers.CheckDefaults());
}

} // namespace
