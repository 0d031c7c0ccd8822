/*
 * Tests how boards with flash images program their FPGA: ProgramFPGA loads the configuration mode,
 * writes the image to the flash, reads it back to verify, stores the image version in the private
 * EEPROM and boots. When the stored version is already current, it only boots. FlashBoard wraps
 * CQVBoard to record front-end commands and the update state and progress before each piece, and
 * it can break an update after a set number of pieces. The fixture writes image files into the
 * driver's data directory and reads and stores versions through the private EEPROM. It counts
 * logged device requests to show which steps ran, and injected device faults drive the failure
 * tests.
 */
#include "EmulatedDriver.h"
#include "qvapi/Board.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/ModelTables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qvapi;
using qvusb::emu::FlashImageState;

// Boards with flash images: the two second-generation models and the type-70 board, which boots
// from its flash too once its device information says so.
constexpr std::uint16_t kFlashTypes[] = {61, 63, 70};
// The index of the type-44 board in the fixture's driver list {61, 63, 70, 44}.
constexpr std::size_t kPlainBoard = 3; // a type-44 board without flash images

_QVDEVICEINFO infoForType(std::uint16_t type)
{
    const ModelRow* row = findModel(kBusUsb, qvusb::qvUsbProductIdForType(type));
    _QVDEVICEINFO info = row ? row->entries[0] : _QVDEVICEINFO{};
    // Sets the caps126[2] flag on the type-70 entry so the library treats that board as one with
    // flash images.
    if (type == 70)
        info.caps126[2] = 1;
    return info;
}

std::string modelName(const _QVDEVICEINFO& info)
{
    // The model name field need not be NUL-terminated, so strnlen stops at the array size.
    return std::string(info.modelName, ::strnlen(info.modelName, sizeof(info.modelName)));
}

// Keeps the front-end commands and can break an update after a number of written pieces.
class FlashBoard : public CQVBoard {
public:
    using CQVBoard::configurationPath;
    using CQVBoard::CQVBoard;

    // Records every command with a value. Only for command 53 with a record is the value the
    // record's first four bytes; otherwise it is 0. The command is then forwarded unchanged.
    BOOL DvbSource(std::uint32_t command, void* record) override
    {
        std::uint32_t value = 0;
        if (command == 53 && record != nullptr)
            std::memcpy(&value, record, sizeof(value));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.emplace_back(command, value);
        }
        return CQVBoard::DvbSource(command, record);
    }

    // State and progress as the update stands before each piece it writes or reads back.
    BOOL SendPlayPacketDirect(const std::uint8_t* data, std::uint32_t length) override
    {
        // Samples before sending, so each sample shows the state while that piece is outstanding.
        // Only successful sends count. With the default of -1 the counter never matches and no
        // break is requested.
        observe();
        const BOOL sent = CQVBoard::SendPlayPacketDirect(data, length);
        if (sent && ++m_piecesSent == m_breakAfterPieces)
            FpgaUpdateProgBreak();
        return sent;
    }

    BOOL GetRecordPacketDirect(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* length) override
    {
        observe();
        return CQVBoard::GetRecordPacketDirect(buffer, capacity, length);
    }

    // progress() and commands() return copies taken under the mutex that guards recording.
    std::vector<std::pair<int, int>> progress()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

    int m_breakAfterPieces = -1;

private:
    void observe()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.emplace_back(FpgaUpdateGetStat(), FpgaUpdateGetProgress());
    }

    std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_progress;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_commands;
    int m_piecesSent = 0;
};

class FlashTest : public ::testing::Test {
protected:
    // Four emulated boards at indexes 0 to 3, of types 61, 63, 70 and 44.
    FlashTest() : m_driver({61, 63, 70, 44}) {}

    void SetUp() override
    {
        ::setenv("QVAPI_STORE_NAME", ("QVAPITEST_FLASH_" + std::to_string(::getpid())).c_str(), 1);
        FpgaTiming fast;
        fast.settle = fast.dvbModeExtra = fast.strobe = std::chrono::milliseconds(0);
        // A 1 ms poll speeds up waiting on the flash. The 2000 ms stall limit bounds how long a
        // stuck write can hold a test.
        fast.poll = std::chrono::milliseconds(1);
        fast.stallLimit = std::chrono::milliseconds(2000);
        FpgaUpdate::setTiming(fast);
        std::string error;
        ASSERT_TRUE(m_driver.start(error)) << error;
    }

    void TearDown() override
    {
        m_driver.removeFiles();
        FpgaUpdate::setTiming(FpgaTiming{});
    }

    std::unique_ptr<FlashBoard> open(std::size_t index)
    {
        // m_index selects the device that device() and the request counters look at, so it always
        // refers to the board opened last.
        m_index = index;
        m_info = index == kPlainBoard ? infoForType(44) : infoForType(kFlashTypes[index]);
        // The device path pointer refers to a string owned by the driver's board record, which
        // lives as long as the driver runs.
        m_params = {m_driver.devicePath(index).c_str(), static_cast<std::int32_t>(index)};
        auto board = std::make_unique<FlashBoard>(&m_params, &m_info);
        board->GetLastErrorString();
        // The front end's programming after a load needs no real milliseconds against the emulator.
        board->setFrontEndWaitUnit(std::chrono::microseconds(0));
        return board;
    }

    qvusb::emu::EmulatedDevice& device() { return m_driver.device(m_index); }
    std::string dataPath(const std::string& name) { return m_driver.dataDirectory() + "/" + name; }

    std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const std::string path = dataPath(name);
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A linear congruential sequence seeded from the given seed. Each byte is the top 8 bits of
    // the state, so the same size and seed always give the same bytes.
    static std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed)
    {
        std::vector<std::uint8_t> bytes(size);
        std::uint32_t state = 0x9E3779B9u ^ seed;
        for (auto& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        return bytes;
    }

    // The image as the flash must hold it: padded to whole 16-bit words.
    static std::vector<std::uint8_t> evenPadded(std::vector<std::uint8_t> bytes)
    {
        if (bytes.size() % 2 != 0)
            bytes.push_back(0);
        return bytes;
    }

    // 4096 pattern bytes under the name the library looks for. The missing-file test shows board
    // 0's model name giving "QVSBUSB_DVB_CONFIG.qvxcfg".
    std::string writeConfigMode() { return writeFile(modelName(m_info) + "_DVB_CONFIG.qvxcfg", pattern(4096, 9)); }
    std::string writeImage(std::size_t size, unsigned seed = 1)
    {
        m_image = pattern(size, seed);
        // m_image keeps the bytes so the flash contents can be compared afterwards. For image 0
        // the file name ends in "_FPGA1.qvxpof".
        return writeFile(FpgaUpdate::imageFileName(modelName(m_info), 0), m_image);
    }

    // Each image's version takes two little-endian bytes at kEepromImageVersionOffset + 2*image,
    // so image 1 is read at offset +2. The tests expect 0xFFFF where no version was stored.
    std::uint16_t storedVersion(CQVBoard& board, int image)
    {
        std::uint8_t bytes[2] = {};
        std::uint32_t length = 2;
        EXPECT_TRUE(board.GetPrivateEEpromData(bytes, static_cast<std::uint16_t>(kEepromImageVersionOffset + 2 * image),
                                               &length, kPrivateEepromGuard));
        return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    }

    void storeVersion(CQVBoard& board, int image, std::uint16_t version)
    {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8)};
        std::uint32_t length = 2;
        ASSERT_TRUE(board.WritePrivateEEpromData(
            bytes, static_cast<std::uint16_t>(kEepromImageVersionOffset + 2 * image), &length, kPrivateEepromGuard));
    }

    // A value of -1 matches requests with any value. The helpers below count configuration starts,
    // writes to the flash control address, and FPGA control requests, which stand for boots.
    std::size_t countRequests(std::uint8_t request, int value = -1)
    {
        const auto log = device().requestLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const qvusb::emu::LoggedRequest& r) {
            return r.request == request && (value < 0 || r.value == value);
        }));
    }
    std::size_t configurationDownloads() { return countRequests(qvusb::kVendorFpgaConfigStart); }
    std::size_t flashControlWrites() { return countRequests(qvusb::kVendorSetFpgaAddress, kFpgaFlashControl); }
    std::size_t boots() { return countRequests(qvusb::kVendorFpgaControl); }

    test::EmulatedDriver m_driver;
    std::size_t m_index = 0;
    _QVDEVICEINFO m_info{};
    _SBoardOpenParams m_params{nullptr, -1};
    std::vector<std::uint8_t> m_image;
};

// ---------------------------------------------------------------------------------------------
// ProgramFPGA through the flash

class FlashProgramTest : public FlashTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FlashProgramTest, OutdatedImageIsWrittenVerifiedStoredAndBooted)
{
    auto board = open(GetParam());
    writeConfigMode();
    // 200001 bytes is an odd size, so the flash must hold it padded with one zero byte to 200002.
    writeImage(200001);
    const std::uint16_t current = FpgaUpdate::currentVersion(m_info.deviceType, 0);
    ASSERT_NE(storedVersion(*board, 0), current);

    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY)) << board->GetLastErrorString();

    EXPECT_EQ(board->FpgaUpdateGetStat(), UPDATE_STAT_FINISHED);
    EXPECT_EQ(board->FpgaUpdateGetProgress(), 100);
    // Each phase runs its progress from 0 upwards (seen before each piece, so the last
    // value of a phase is that of its last piece but one); writing comes before verifying.
    const auto samples = board->progress();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front(), std::make_pair(int(UPDATE_STAT_WRITING), 0));
    int lastState = UPDATE_STAT_WRITING;
    int lastProgress = 0;
    for (const auto& [state, progress] : samples) {
        ASSERT_TRUE(state == UPDATE_STAT_WRITING || state == UPDATE_STAT_VERIFYING) << state;
        ASSERT_GE(state, lastState) << "writing again after verifying";
        if (state != lastState) {
            EXPECT_EQ(progress, 0) << "verifying started with the progress of writing";
        } else {
            EXPECT_GE(progress, lastProgress) << "progress went back in state " << state;
        }
        EXPECT_LE(progress, 100);
        lastState = state;
        lastProgress = progress;
    }
    EXPECT_EQ(lastState, UPDATE_STAT_VERIFYING);

    // An outdated image is reached through one download of the configuration mode, and after
    // verification the board boots exactly once.
    EXPECT_EQ(configurationDownloads(), 1u) << "the configuration mode is loaded to reach the flash";
    EXPECT_EQ(device().flashImageState(0), FlashImageState::Written);
    EXPECT_EQ(device().flashImage(0), evenPadded(m_image));
    EXPECT_EQ(storedVersion(*board, 0), current);
    EXPECT_EQ(boots(), 1u);
    EXPECT_TRUE(device().fpgaConfigured());
    EXPECT_TRUE(board->GetDeviceEnable());
    EXPECT_EQ(board->GetFPGAFirmwareName(), board->configurationPath(FPGA_MODE_DVB_PLAY));

    const auto commands = board->commands();
    const auto has = [&](std::uint32_t command) {
        return std::any_of(commands.begin(), commands.end(), [&](const auto& c) { return c.first == command; });
    };
    // These front-end command numbers must each appear at least once during the update; their
    // order is not checked.
    EXPECT_TRUE(has(52) && has(51) && has(19) && has(16));

    // Up to date now: nothing more is loaded, written or booted.
    const std::size_t controlWrites = flashControlWrites();
    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    EXPECT_EQ(configurationDownloads(), 1u);
    EXPECT_EQ(flashControlWrites(), controlWrites);
    EXPECT_EQ(boots(), 1u);
}

TEST_P(FlashProgramTest, CurrentImageIsOnlyBooted)
{
    auto board = open(GetParam());
    // The first opening marks the modulator core as this board's; opened again, the source finds
    // its marker and reports no reset of its settings, which would call for a new image.
    board.reset();
    board = open(GetParam());
    writeConfigMode();
    writeImage(1000);
    // Only with the current version stored does ProgramFPGA skip the configuration download and
    // the flash writes.
    storeVersion(*board, 0, FpgaUpdate::currentVersion(m_info.deviceType, 0));

    ASSERT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_REC)) << board->GetLastErrorString();
    EXPECT_EQ(configurationDownloads(), 0u);
    EXPECT_EQ(flashControlWrites(), 0u);
    EXPECT_EQ(boots(), 1u);
    EXPECT_EQ(device().personality(), qvusb::emu::EmulatedDevice::kFlashImagePersonality);
    EXPECT_EQ(board->GetFPGAFirmwareName(), board->configurationPath(FPGA_MODE_DVB_REC));
    EXPECT_EQ(board->GetCurFPGAMode(), FPGA_MODE_DVB_REC);
}

// Runs the program tests on the three flash boards, types 61, 63 and 70.
INSTANTIATE_TEST_SUITE_P(FlashBoards, FlashProgramTest, ::testing::Values(0u, 1u, 2u));

TEST_F(FlashTest, FailedVerificationIsNotBooted)
{
    auto board = open(0);
    writeConfigMode();
    const std::string image = writeImage(70000);
    // Corrupts the read-back at byte 69999, the last byte of the 70000-byte image, so every piece
    // verifies except the end.
    device().faults().corruptFlashReadback(69999);

    EXPECT_FALSE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    const char* text = board->GetLastErrorString();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Error loading FPGA file:\r\n" + image);
    EXPECT_EQ(board->FpgaUpdateGetStat(), UPDATE_STAT_FAILED);
    EXPECT_NE(storedVersion(*board, 0), FpgaUpdate::currentVersion(61, 0));
    EXPECT_EQ(boots(), 0u);
    ASSERT_FALSE(board->commands().empty());
    // The last recorded command is 53 with value 0.
    EXPECT_EQ(board->commands().back(), std::make_pair(53u, 0u)) << "the core stays held";
}

// The configuration mode file exists but the image does not. The error names the expected image
// path and no flash control write or boot follows.
TEST_F(FlashTest, MissingImageFileFailsAfterLoadingTheConfigurationMode)
{
    auto board = open(0);
    writeConfigMode();
    EXPECT_FALSE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    const char* text = board->GetLastErrorString();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Error loading FPGA file:\r\n" + dataPath("QVSBUSB_FPGA1.qvxpof"));
    EXPECT_EQ(flashControlWrites(), 0u);
    EXPECT_EQ(boots(), 0u);
}

// Without the configuration mode file the call fails before any download or front-end command.
TEST_F(FlashTest, MissingConfigurationModeFileSendsNothing)
{
    auto board = open(0);
    writeImage(1000);
    EXPECT_FALSE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY));
    const char* text = board->GetLastErrorString();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "FPGA file not found: \r\n" + dataPath("QVSBUSB_DVB_CONFIG.qvxcfg"));
    EXPECT_EQ(configurationDownloads(), 0u);
    EXPECT_EQ(boots(), 0u);
    EXPECT_TRUE(board->commands().empty());
}

// ---------------------------------------------------------------------------------------------
// The update alone

TEST_F(FlashTest, UpdateOperationsOfBoardsWithAndWithoutImages)
{
    // Each flash board has two images, named with _FPGA1 and _FPGA2 in its data directory. A file
    // becomes valid as soon as it exists, here with 10 bytes.
    for (std::size_t index = 0; index < 3; ++index) {
        auto board = open(index);
        EXPECT_EQ(board->FpgaUpdateGetNum(), 2);
        EXPECT_EQ(board->FpgaUpdateGetStat(), UPDATE_STAT_IDLE);
        for (int image = 0; image < 2; ++image) {
            board->FpgaUpdateSetNum(image);
            EXPECT_EQ(std::string(board->FpgaUpdateGetProgFilename()),
                      dataPath(modelName(m_info) + "_FPGA" + std::to_string(image + 1) + ".qvxpof"));
            EXPECT_FALSE(board->FpgaUpdateProgFileValid());
            writeFile(modelName(m_info) + "_FPGA" + std::to_string(image + 1) + ".qvxpof", pattern(10, 1));
            EXPECT_TRUE(board->FpgaUpdateProgFileValid());
        }
    }
    // The plain board has no images: the version check is not answered, programming fails with the
    // FAILED state, and FpgaUpdateReset returns the state to IDLE.
    auto plain = open(kPlainBoard);
    EXPECT_EQ(plain->FpgaUpdateGetNum(), 0);
    BOOL upToDate = TRUE;
    EXPECT_FALSE(plain->FpgaUpdateCheckVersion(0, &upToDate));
    plain->SetDeviceEnable(TRUE);
    plain->FpgaUpdateSetNum(0);
    EXPECT_FALSE(plain->FpgaUpdateProg());
    EXPECT_EQ(plain->FpgaUpdateGetStat(), UPDATE_STAT_FAILED);
    plain->FpgaUpdateReset();
    EXPECT_EQ(plain->FpgaUpdateGetStat(), UPDATE_STAT_IDLE);
}

struct VersionCase {
    std::size_t board;
    int image;
    std::uint16_t stored;
    BOOL answered;
    BOOL upToDate;
};

class FlashVersionTest : public FlashTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FlashVersionTest, ComparesStoredWithCurrentVersion)
{
    const VersionCase c = GetParam();
    auto board = open(c.board);
    storeVersion(*board, 0, c.stored);
    storeVersion(*board, 1, c.stored);
    // 7 is neither TRUE nor FALSE, so it shows whether the call wrote the flag. The flag is
    // checked only when the call answers.
    BOOL upToDate = 7;
    EXPECT_EQ(board->FpgaUpdateCheckVersion(c.image, &upToDate), c.answered);
    if (c.answered) {
        EXPECT_EQ(upToDate, c.upToDate);
    }
}

// Type 61 image 0 counts as current at 11 but not at 10, and type 63 image 0 at 12 but not at 11.
// A stored 0xFFFF is outdated. Image numbers 2 and -1 get no answer.
INSTANTIATE_TEST_SUITE_P(Versions, FlashVersionTest,
                         ::testing::Values(VersionCase{0, 0, 11, TRUE, TRUE}, VersionCase{0, 1, 10, TRUE, TRUE},
                                           VersionCase{0, 0, 10, TRUE, FALSE}, VersionCase{1, 0, 12, TRUE, TRUE},
                                           VersionCase{1, 0, 11, TRUE, FALSE}, VersionCase{1, 1, 10, TRUE, TRUE},
                                           VersionCase{2, 0, 11, TRUE, TRUE}, VersionCase{2, 1, 0xFFFF, TRUE, FALSE},
                                           VersionCase{0, 2, 11, FALSE, FALSE}, VersionCase{0, -1, 11, FALSE, FALSE}));

// A version that cannot be read still gets an answer, but it is reported as outdated; once reads
// work again, the same stored version is current.
TEST_F(FlashTest, ImageWhoseVersionCannotBeReadIsNotUpToDate)
{
    auto board = open(0);
    storeVersion(*board, 0, FpgaUpdate::currentVersion(m_info.deviceType, 0));
    device().faults().failEepromReads(true);
    BOOL upToDate = TRUE;
    EXPECT_TRUE(board->FpgaUpdateCheckVersion(0, &upToDate));
    EXPECT_FALSE(upToDate);
    device().faults().failEepromReads(false);
    EXPECT_TRUE(board->FpgaUpdateCheckVersion(0, &upToDate));
    EXPECT_TRUE(upToDate);
}

// One update on the board of type 61 with the given file; the board's device is enabled.
class FlashUpdateTest : public FlashTest {
protected:
    void SetUp() override
    {
        FlashTest::SetUp();
        m_board = open(0);
        m_board->SetDeviceEnable(TRUE);
    }
    void TearDown() override
    {
        m_board.reset();
        FlashTest::TearDown();
    }

    // Resets the update state first so each call starts from IDLE, even after an earlier failure
    // in the same test.
    BOOL update()
    {
        m_board->FpgaUpdateReset();
        m_board->FpgaUpdateSetNum(0);
        return m_board->FpgaUpdateProg();
    }

    void expectFailedWithoutVersion()
    {
        EXPECT_EQ(m_board->FpgaUpdateGetStat(), UPDATE_STAT_FAILED);
        // A fresh private EEPROM reads 0xFFFF, so any other value means a failed update stored a
        // version.
        EXPECT_EQ(storedVersion(*m_board, 0), 0xFFFF) << "the version of an unfinished image was stored";
    }

    std::unique_ptr<FlashBoard> m_board;
};

TEST_F(FlashUpdateTest, CompleteUpdateStoresTheVersion)
{
    // Just over three 64 KiB blocks and odd in length, so padding and a partial last block are
    // both exercised. The stored version 11 is type 61's current version for image 0, and image 1
    // stays unwritten.
    writeImage(3 * 65536 + 11);
    ASSERT_TRUE(update());
    EXPECT_EQ(m_board->FpgaUpdateGetStat(), UPDATE_STAT_FINISHED);
    EXPECT_EQ(device().flashImage(0), evenPadded(m_image));
    EXPECT_EQ(storedVersion(*m_board, 0), 11);
    EXPECT_EQ(storedVersion(*m_board, 1), 0xFFFF);
}

TEST_F(FlashUpdateTest, BreakWhileWritingFailsWithoutVersion)
{
    writeImage(5 * 65536);
    // Requests a break after the first successful piece, so the update stops mid-write and the
    // flash is left not Written.
    m_board->m_breakAfterPieces = 1;
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
    EXPECT_NE(device().flashImageState(0), FlashImageState::Written);
}

TEST_F(FlashUpdateTest, CorruptReadBackFails)
{
    writeImage(2 * 65536 + 3);
    // Corrupts byte 65543, which lies past the first 64 KiB of the image.
    device().faults().corruptFlashReadback(65536 + 7);
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
}

TEST_F(FlashUpdateTest, WriteThatNeverFinishesEndsWithinTheLimit)
{
    FpgaTiming timing = FpgaUpdate::timing();
    // Lowers the stall limit to 200 ms so the stalled flash write fails quickly. SetUp's timing is
    // restored in TearDown.
    timing.stallLimit = std::chrono::milliseconds(200);
    FpgaUpdate::setTiming(timing);
    writeImage(65536);
    device().faults().stallFlashWrite(true);
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
}

TEST_F(FlashUpdateTest, FailedRegisterReadFails)
{
    writeImage(65536);
    device().faults().failRegisterReads(true);
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
    // A failed register read leaves the failure state and also disables the device.
    EXPECT_FALSE(m_board->GetDeviceEnable());
}

TEST_F(FlashUpdateTest, DisabledDeviceFailsBeforeTheFlash)
{
    writeImage(65536);
    m_board->SetDeviceEnable(FALSE);
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
    // With the device disabled, the update fails before any write to the flash control address.
    EXPECT_EQ(flashControlWrites(), 0u);
}

TEST_F(FlashUpdateTest, UnusableFilesAreRefusedBeforeTheFlash)
{
    const std::string path = dataPath("QVSBUSB_FPGA1.qvxpof");
    // Missing, empty, and one byte more than the flash holds.
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
    // Creates an empty file at the image path. resize_file then grows it with zero bytes to one
    // byte over kFlashCapacity.
    std::ofstream(path, std::ios::binary).flush();
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
    std::filesystem::resize_file(path, FpgaUpdate::kFlashCapacity + 1);
    EXPECT_FALSE(update());
    expectFailedWithoutVersion();
    // None of the three files reached the flash, and the device was never left playing.
    EXPECT_EQ(flashControlWrites(), 0u);
    EXPECT_FALSE(device().playing());
}

} // namespace
