// The library against the real driver process: qvusbd serving emulated boards in a runtime
// directory of the test's own, found and shared through a store of the test's own, with a second
// station process made by fork.

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/Device.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/Registers.h"

#include "ClaimingStation.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string makeTempDirectory()
{
    std::string pattern = (fs::temp_directory_path() / "qvapi-daemon-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// Sets an environment variable for the life of the object and puts the old value back after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// qvusbd as a child process, with its runtime and data directories under a temporary root. This
// process is pointed at the same directories, so the library finds the daemon's sockets.
class DaemonProcess {
public:
    explicit DaemonProcess(std::string types, std::size_t boards) : m_types(std::move(types)), m_boards(boards) {}

    ~DaemonProcess()
    {
        m_driver.reset();
        if (!m_root.empty()) {
            std::error_code ignored;
            fs::remove_all(m_root, ignored);
        }
    }

    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Starts the daemon and waits until it serves every board.
    bool start(std::string& error)
    {
        m_root = makeTempDirectory();
        if (m_root.empty()) {
            error = "no temporary directory";
            return false;
        }
        fs::create_directories(dataDirectory());
        m_runtimeVariable = std::make_unique<ScopedEnvironment>("QVUSB_RUNTIME_DIR", runtimeDirectory());
        m_dataVariable = std::make_unique<ScopedEnvironment>("QVUSB_DATA_DIR", dataDirectory());
        m_driver = std::make_unique<qvusb::test::DriverProcess>(runtimeDirectory(), dataDirectory());
        error = m_driver->start(m_types, m_boards);
        return error.empty();
    }

    bool stop(int signal, int& status, std::chrono::milliseconds limit)
    {
        return m_driver && m_driver->stop(signal, status, limit);
    }

    std::string runtimeDirectory() const { return m_root + "/run"; }
    std::string dataDirectory() const { return m_root + "/data"; }
    std::string log() const { return m_driver ? m_driver->log() : std::string(); }

private:
    std::string m_types;
    std::size_t m_boards;
    std::string m_root;
    std::unique_ptr<ScopedEnvironment> m_runtimeVariable;
    std::unique_ptr<ScopedEnvironment> m_dataVariable;
    std::unique_ptr<qvusb::test::DriverProcess> m_driver;
};

class DaemonProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_storeName = "QVAPIDAEMON_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        qvapi::CQVDevices::removeObjects(m_storeName);
        m_devices = std::make_unique<qvapi::CQVDevices>(m_storeName);
        m_list = std::make_unique<CQvDeviceList>(*m_devices);
    }

    void TearDown() override
    {
        m_list.reset();
        m_devices.reset();
        qvapi::CQVDevices::removeObjects(m_storeName);
    }

    void startDaemon(const char* types, std::size_t boards)
    {
        m_daemon = std::make_unique<DaemonProcess>(types, boards);
        std::string error;
        ASSERT_TRUE(m_daemon->start(error)) << error;
    }

    void enumerate() { CQvBoardManager::Instance()->GetDeviceList(*m_list); }

    std::vector<_SBoardOpenParams> listed()
    {
        std::vector<_SBoardOpenParams> result;
        _SBoardOpenParams params{};
        for (BOOL more = m_list->GetFirstBoard(&params); more; more = m_list->GetNextBoard(&params))
            result.push_back(params);
        return result;
    }

    std::string displayName(const _SBoardOpenParams& params)
    {
        const std::unique_ptr<char[]> name(m_list->GetFriendlyName(&params));
        return name ? std::string(name.get()) : std::string();
    }

    std::string position(const _SBoardOpenParams& params)
    {
        const std::unique_ptr<char[]> text(m_list->GetBoardPositionString(&params));
        return text ? std::string(text.get()) : std::string();
    }

    std::string m_storeName;
    std::unique_ptr<DaemonProcess> m_daemon;
    std::unique_ptr<qvapi::CQVDevices> m_devices;
    std::unique_ptr<CQvDeviceList> m_list;
};

TEST_F(DaemonProcessTest, EnumerationListsEveryStandardOfEveryBoard)
{
    // The third board still runs its loader: it is served, but no station may list it.
    startDaemon("44,52,61:loader", 3);
    enumerate();
    ASSERT_EQ(m_list->GetListSize(), 5);
    EXPECT_EQ(m_list->GetFreeSize(), 5);

    const std::vector<_SBoardOpenParams> boards = listed();
    ASSERT_EQ(boards.size(), 5u);
    struct Expected {
        const char* name;
        _DeviceTypeEnum type;
        std::uint16_t instances;
        std::uint16_t own;
        const char* position;
    };
    const Expected expected[] = {
        {"QVMAUSB ATSC-8VSB", QVMAUSB, 4, 1, "Hub 0, Port 1"},    {"QVMAUSB DVB-C", QVMAUSB, 4, 2, "Hub 0, Port 1"},
        {"QVMAUSB DVB-T/H", QVMAUSB, 4, 3, "Hub 0, Port 1"},      {"QVMAUSB ISDB-T", QVMAUSB, 4, 4, "Hub 0, Port 1"},
        {"QVSAUSB DVB-S/S2/DSNG", QVSAUSB, 1, 1, "Hub 0, Port 2"},
    };
    for (std::size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(displayName(boards[i]), expected[i].name);
        EXPECT_EQ(m_list->GetDeviceType(&boards[i]), expected[i].type);
        std::uint16_t instances = 0;
        std::uint16_t own = 0;
        std::uint16_t user = 99;
        EXPECT_TRUE(m_list->GetNumOfInstances(&boards[i], &instances));
        EXPECT_TRUE(m_list->GetOwnInstance(&boards[i], &own));
        EXPECT_TRUE(m_list->GetUserInstance(&boards[i], &user));
        EXPECT_EQ(instances, expected[i].instances);
        EXPECT_EQ(own, expected[i].own);
        EXPECT_EQ(user, 0);
        EXPECT_EQ(position(boards[i]), expected[i].position);
        EXPECT_TRUE(m_list->IsBoardFree(&boards[i]));
    }
    // One board, one path, one serial number for all its standards; the second board differs.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_STREQ(boards[i].path, boards[0].path);
        EXPECT_EQ(m_list->GetSerialNumber(&boards[i]), m_list->GetSerialNumber(&boards[0]));
    }
    EXPECT_STRNE(boards[4].path, boards[0].path);
    EXPECT_GT(m_list->GetSerialNumber(&boards[0]), 0);
    EXPECT_GT(m_list->GetSerialNumber(&boards[4]), 0);
    EXPECT_NE(m_list->GetSerialNumber(&boards[4]), m_list->GetSerialNumber(&boards[0]));

    // A second enumeration finds the same boards in the same slots.
    enumerate();
    const std::vector<_SBoardOpenParams> again = listed();
    ASSERT_EQ(again.size(), boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(again[i].index, boards[i].index);
        EXPECT_STREQ(again[i].path, boards[i].path);
    }
}

// A second station process claims the third standard of the four-standard board and stays until
// it is killed; its claim is seen here and refused to this process, and lapses with it.
TEST_F(DaemonProcessTest, AClaimHoldsWhileItsProcessLivesAndLapsesWhenItIsKilled)
{
    startDaemon("44,52", 2);
    enumerate();
    const std::vector<_SBoardOpenParams> before = listed();
    ASSERT_EQ(before.size(), 5u);

    // The other station claims the third entry.
    qvapi::test::ClaimingStation other;
    ASSERT_TRUE(other.start(m_storeName, [](CQvDeviceList&, const _SBoardOpenParams&, int position) {
        return position == 2;
    })) << "the child process did not claim the board";
    const pid_t child = other.pid();

    // Every standard of the board is the child's, with the instance it claimed.
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t owner = 0;
        std::uint16_t user = 0;
        EXPECT_FALSE(m_list->IsBoardFree(&before[i])) << i;
        EXPECT_TRUE(m_list->GetBoardProcessID(&before[i], &owner));
        EXPECT_EQ(owner, static_cast<std::uint32_t>(child));
        EXPECT_TRUE(m_list->GetUserInstance(&before[i], &user));
        EXPECT_EQ(user, 3);
    }
    EXPECT_TRUE(m_list->IsBoardFree(&before[4]));
    EXPECT_EQ(m_list->GetFreeSize(), 1);
    EXPECT_FALSE(m_list->SetBoardUsed(&before[0], TRUE));

    // While the owner lives, enumerating keeps its slots, claim and indexes.
    enumerate();
    const std::vector<_SBoardOpenParams> during = listed();
    ASSERT_EQ(during.size(), 5u);
    for (std::size_t i = 0; i < during.size(); ++i)
        EXPECT_EQ(during[i].index, before[i].index);
    std::uint32_t owner = 0;
    EXPECT_TRUE(m_list->GetBoardProcessID(&during[2], &owner));
    EXPECT_EQ(owner, static_cast<std::uint32_t>(child));

    other.end();
    enumerate();
    const std::vector<_SBoardOpenParams> after = listed();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(m_list->GetFreeSize(), 5);
    for (const _SBoardOpenParams& params : after) {
        std::uint32_t none = 1;
        EXPECT_TRUE(m_list->IsBoardFree(&params)) << params.index;
        EXPECT_FALSE(m_list->GetBoardProcessID(&params, &none) && none != 0) << params.index;
    }
    EXPECT_TRUE(m_list->SetBoardUsed(&after[0], TRUE));
    EXPECT_TRUE(m_list->SetBoardUsed(&after[0], FALSE));
}

// The whole path for a board: store entry, board object, configuration file loaded by the driver
// process, register words read from the emulated FPGA.
TEST_F(DaemonProcessTest, ABoardFromTheManagerReadsTheDeviceRegisters)
{
    // The manager opens boards from the process-wide store, whose name is fixed at its first use.
    // It must be a store of the tests, never the station's.
    const std::string processStore = "QVAPIDAEMON_" + std::to_string(::getpid());
    ::setenv("QVAPI_STORE_NAME", processStore.c_str(), 0);
    qvapi::CQVDevices& shared = qvapi::CQVDevices::Instance();
    if (shared.name() == "QVDEVICESSTORE")
        GTEST_SKIP() << "the process-wide store is the station's";

    startDaemon("44", 1);
    CQvDeviceList list(shared);
    CQvBoardManager::Instance()->GetDeviceList(list);
    _SBoardOpenParams params{};
    ASSERT_TRUE(list.GetFirstBoard(&params));
    ASSERT_TRUE(list.SetBoardUsed(&params, TRUE));

    // Any image does for the emulated FPGA; the driver reads it from its data directory.
    {
        std::ofstream image(m_daemon->dataDirectory() + "/QVMBUSB_DVB_PLAY.qvxcfg", std::ios::binary);
        image << std::string(4096, '\x5A');
    }
    CQVBoard* board = CQvBoardManager::Instance()->GetBoard(&params);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->GetDeviceType(), QVMAUSB);
    EXPECT_EQ(board->GetSerialNumber(), list.GetSerialNumber(&params));
    EXPECT_TRUE(board->ProgramFPGA(FPGA_MODE_DVB_PLAY)) << (board->GetLastErrorString() ? board->GetLastErrorString() : "");
    EXPECT_TRUE(board->GetDeviceEnable());

    board->GetRegisters();
    {
        CQvRegisters registers(board);
        const QVREGISTRY& record = registers.registry();
        EXPECT_EQ(record.words[qvapi::kWordPidTableSize] & 0xFFFF, 64u);
        EXPECT_EQ(record.words[qvapi::kWordBitrateInterval], 2700000u);
        EXPECT_EQ(record.words[qvapi::kWordRecordConfig], qvapi::kRegisterDefaults[0]);
    }
    CQvBoardManager::Instance()->ReleaseBoard(board);
    list.SetBoardUsed(&params, FALSE);
    if (shared.name() == processStore)
        qvapi::CQVDevices::removeObjects(processStore);
}

class DaemonStop : public DaemonProcessTest, public testing::WithParamInterface<int> {};

// A stop signal ends the daemon with status 0 and its sockets gone, also while a client is
// connected.
TEST_P(DaemonStop, EndsCleanlyAndRemovesItsSockets)
{
    startDaemon("44,52", 2);
    enumerate();
    ASSERT_EQ(m_list->GetListSize(), 5);
    _SBoardOpenParams params{};
    ASSERT_TRUE(m_list->GetFirstBoard(&params));
    CDevice client;
    client.Open(params.path);
    ASSERT_TRUE(client.isOpen()) << client.openError();

    int status = 0;
    ASSERT_TRUE(m_daemon->stop(GetParam(), status, 10s)) << "qvusbd did not end: " << m_daemon->log();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << m_daemon->log();
    EXPECT_EQ(qvusb::test::DriverProcess::socketCount(m_daemon->runtimeDirectory()), 0u);

    // With the driver gone the next enumeration lists nothing.
    client.Close();
    enumerate();
    EXPECT_EQ(m_list->GetListSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonStop, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

} // namespace
