// The start sequence through the daemon's own code: emulated boards that arrive running their
// loader get the controller firmware named in the start file table, come back running it, get
// their default FPGA image and are served as running boards; boards whose files are missing do
// not start.
#include "DeviceFileTable.h"
#include "FpgaConfiguration.h"
#include "HexText.h"
#include "ServerFixture.h"

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <mutex>

namespace qvusb::test {
namespace {

std::vector<std::uint8_t> firmwareBytes()
{
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 11));
    return bytes;
}

class StartFromLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = makePrivateDirectory();
        ASSERT_FALSE(m_root.empty());
        std::filesystem::create_directories(m_root + "/data");
        std::ofstream(m_root + "/data/fx2.qvxhex", std::ios::binary) << hexText(0, firmwareBytes());
        m_image.resize(70000);
        for (std::size_t i = 0; i < m_image.size(); ++i)
            m_image[i] = static_cast<std::uint8_t>(i * 31 + 7);
        std::ofstream(m_root + "/data/asi.qvxpof", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_image.data()), static_cast<std::streamsize>(m_image.size()));
        std::ofstream(m_root + "/outside.qvxhex", std::ios::binary) << hexText(0, firmwareBytes());
        std::string error;
        ASSERT_TRUE(m_directory.prepare({m_root + "/run", ""}, error)) << error;
    }

    void TearDown() override
    {
        if (m_boards)
            m_boards->unpublish();
        m_server.stop();
        m_boards.reset();
        std::filesystem::remove_all(m_root);
    }

    // Boards 52 (loader), 44 (loader) and 61 (running) with this table.
    void serve(const std::string& table)
    {
        std::string error;
        auto files = DeviceFileTable::parse(table, error);
        ASSERT_TRUE(files) << error;
        DriverConfig config{5000ms, 0ms, m_root + "/data"};
        config.startFiles = std::make_shared<const DeviceFileTable>(*files);
        config.report = [this](const std::string& line) {
            std::lock_guard lock(m_reportMutex);
            m_reports.push_back(line);
        };
        m_boards = std::make_unique<EmulatedBoards>(
            m_directory.path(),
            std::vector<EmulatedBoardChoice>{EmulatedBoardChoice(52, EmulatedBoardKind::Loader),
                                             EmulatedBoardChoice(44, EmulatedBoardKind::Loader),
                                             EmulatedBoardChoice(61)},
            config);
        ASSERT_TRUE(m_boards->start(error, false)) << error;
        ASSERT_TRUE(m_server.initialise(error)) << error;
        ASSERT_TRUE(serveEmulatedBoards(m_server.server(), *m_boards, error)) << error;
        m_server.start();
    }

    std::string socketOf(std::size_t board) const
    {
        return m_directory.fileFor(qvSocketNameForPath(m_boards->boards()[board].devicePath));
    }

    // The release the board's socket reports, once it has `wanted` (bounded wait: the board
    // re-enumerates and is served again on the daemon's threads); 0 when it never does.
    std::uint16_t waitForRelease(std::size_t board, std::uint16_t wanted)
    {
        return waitForDeviceRelease(socketOf(board), wanted);
    }

    bool reported(const std::string& part)
    {
        std::lock_guard lock(m_reportMutex);
        for (const std::string& line : m_reports) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string m_root;
    std::vector<std::uint8_t> m_image;
    RuntimeDirectory m_directory;
    std::unique_ptr<EmulatedBoards> m_boards;
    ServerThread m_server{m_directory};
    std::mutex m_reportMutex;
    std::vector<std::string> m_reports;
};

TEST_F(StartFromLoader, LoaderBoardGetsItsFirmwareAndComesBackRunningWithItsImage)
{
    serve("[DefaultHexFiles]\nVID_1D50&PID_8052=fx2.qvxhex\nVID_1D50&PID_8044=../outside.qvxhex\n"
          "[DefaultFpgaFiles]\nVID_1D50&PID_8052=asi.qvxpof\n");

    // 52: firmware in file order between CPU hold and release, then back running it.
    ASSERT_EQ(waitForRelease(0, kReleaseFirmware), kReleaseFirmware);
    emu::EmulatedDevice& loaded = *m_boards->boards()[0].device;
    const std::vector<emu::LoaderWrite> writes = loaded.loaderWrites();
    ASSERT_EQ(writes.size(), 2u + (firmwareBytes().size() + 15) / 16);
    EXPECT_EQ(writes.front().address, 0xE600);
    EXPECT_EQ(writes.front().data, std::vector<std::uint8_t>{1});
    EXPECT_EQ(writes.back().address, 0xE600);
    EXPECT_EQ(writes.back().data, std::vector<std::uint8_t>{0});
    for (std::size_t i = 1; i + 1 < writes.size(); ++i)
        EXPECT_EQ(writes[i].address, (i - 1) * 16);
    const std::vector<std::uint8_t> ram = loaded.loaderRam();
    const std::vector<std::uint8_t> firmware = firmwareBytes();
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), ram.begin()));
    // The running board got its default image, then the reset.
    EXPECT_TRUE(loaded.fpgaConfigured());
    EXPECT_EQ(loaded.personality(), emu::FpgaConfiguration::personalityOf(m_image));
    const std::vector<emu::LoggedRequest> log = loaded.requestLog();
    const auto status = std::find_if(log.begin(), log.end(),
                                     [](const emu::LoggedRequest& r) { return r.request == kVendorFpgaConfigStatus; });
    ASSERT_NE(status, log.end());
    EXPECT_TRUE(std::any_of(status, log.end(),
                            [](const emu::LoggedRequest& r) { return r.request == kVendorResetDevice; }));

    // 44: its firmware lies outside the data directory; it stays a loader that nobody is shown.
    emu::EmulatedDevice& refused = *m_boards->boards()[1].device;
    EXPECT_EQ(refused.deviceRelease(), kReleaseLoader);
    EXPECT_TRUE(refused.loaderWrites().empty());
    EXPECT_FALSE(std::filesystem::exists(socketOf(1)));
    EXPECT_FALSE(std::filesystem::exists(socketOf(1) + ".failed"));
    EXPECT_TRUE(reported("outside the data directory"));

    // 61 runs its firmware but the table names no image for it: it does not start, and clients
    // see it failed.
    EXPECT_FALSE(std::filesystem::exists(socketOf(2)));
    EXPECT_TRUE(std::filesystem::is_regular_file(socketOf(2) + ".failed"));
    EXPECT_TRUE(reported("no [DefaultFpgaFiles] file for VID_1D50&PID_8061"));
}

TEST_F(StartFromLoader, RunningBoardWhoseImageIsRefusedIsStillServed)
{
    serve("[DefaultHexFiles]\nVID_1D50&PID_8052=fx2.qvxhex\nVID_1D50&PID_8044=fx2.qvxhex\n"
          "[DefaultFpgaFiles]\nVID_1D50&PID_8052=asi.qvxpof\nVID_1D50&PID_8044=asi.qvxpof\n"
          "VID_1D50&PID_8061=asi.qvxpof\n");
    ASSERT_EQ(waitForRelease(0, kReleaseFirmware), kReleaseFirmware);
    ASSERT_EQ(waitForRelease(1, kReleaseFirmware), kReleaseFirmware);
    ASSERT_EQ(waitForRelease(2, kReleaseFirmware), kReleaseFirmware);
    for (std::size_t board = 0; board < 3; ++board)
        EXPECT_TRUE(m_boards->boards()[board].device->fpgaConfigured()) << board;

    // A board that refuses the image: the library can still reach it and load another.
    EmulatedBoard& board = m_boards->boards()[2];
    board.device->faults().refuseFpgaConfig(5);
    board.driver->stop();
    EXPECT_EQ(board.driver->start(), STATUS_SUCCESS);
    EXPECT_TRUE(board.driver->isReady());
    EXPECT_FALSE(board.device->fpgaConfigured());
    EXPECT_TRUE(reported("refused its default image"));
}

} // namespace
} // namespace qvusb::test
