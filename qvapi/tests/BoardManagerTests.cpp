#include "qvapi/BoardManager.h"
#include "qvapi/DemoBoard.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"

#include "EmulatedDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace qvapi;

const std::string& processStoreName()
{
    static const std::string name = "QVAPITEST_" + std::to_string(::getpid()) + "_process";
    return name;
}

// Set before main: whatever test first uses the process-wide store (the board manager reads
// slots from it) must get a store of its own, never the station's. The store is opened here so
// that a test changing the variable later cannot redirect it, and removed at exit, also after a
// run that only lists the tests.
struct ProcessStoreGuard {
    ProcessStoreGuard()
    {
        ::setenv("QVAPI_STORE_NAME", processStoreName().c_str(), 1);
        CQVDevices::removeObjects(processStoreName());
        CQVDevices::Instance();
    }
    // A forked child that exits normally leaves the store to the process that made it.
    ~ProcessStoreGuard()
    {
        if (::getpid() == m_creator)
            CQVDevices::removeObjects(processStoreName());
    }

    const pid_t m_creator = ::getpid();
};

const ProcessStoreGuard kProcessStore;

class BoardManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CQVDevices::Instance().name(), processStoreName());
        m_runtime = test::makeTempDirectory("qvapi-manager");
        ASSERT_FALSE(m_runtime.empty());
        ::setenv("QVUSB_RUNTIME_DIR", m_runtime.c_str(), 1);
        manager().ReleaseAll();
    }

    void TearDown() override
    {
        manager().ReleaseAll();
        std::filesystem::remove_all(m_runtime);
    }

    static CQvBoardManager& manager() { return *CQvBoardManager::Instance(); }

    std::string m_runtime;
};

TEST_F(BoardManagerTest, EmptyParamsGiveOneSharedDemoBoard)
{
    CQVBoard* first = manager().GetBoard(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<CQVDemoBoard*>(first), nullptr);
    EXPECT_EQ(first->GetDeviceType(), QVDEMO);

    const _SBoardOpenParams none{nullptr, -1};
    const _SBoardOpenParams negative{"QV Demo Device", -1};
    // A null path with an index still means the demo board, and must not take that slot's key.
    const _SBoardOpenParams nullPath{nullptr, 5};
    EXPECT_EQ(manager().GetBoard(&none), first);
    EXPECT_EQ(manager().GetBoard(&negative), first);
    EXPECT_EQ(manager().GetBoard(&nullPath), first);
    EXPECT_EQ(manager().boardCount(), 1u);
}

TEST_F(BoardManagerTest, BalancedReleasesDestroyTheBoard)
{
    const _SBoardOpenParams none{nullptr, -1};
    CQVBoard* board = manager().GetBoard(&none);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(manager().GetBoard(&none), board);

    manager().ReleaseBoard(board);
    EXPECT_EQ(manager().boardCount(), 1u);
    manager().ReleaseBoard(board);
    EXPECT_EQ(manager().boardCount(), 0u);

    // Null and boards the manager does not hold are ignored.
    manager().ReleaseBoard(nullptr);
    CQVDemoBoard stranger;
    manager().ReleaseBoard(&stranger);
    EXPECT_EQ(manager().boardCount(), 0u);
}

TEST_F(BoardManagerTest, ReleaseAllDestroysWhateverTheCount)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(manager().GetBoard(nullptr), nullptr);
    manager().ReleaseAll();
    EXPECT_EQ(manager().boardCount(), 0u);
}

TEST_F(BoardManagerTest, SlotsWithoutABoardGiveNoBoard)
{
    const char* path = "\\\\?\\USB#VID_1D50&PID_8044#1-1#{5B2E7C41-9A3D-4F6B-8E17-C04D2A9F3B65}";
    const _SBoardOpenParams outside{path, 100};
    const _SBoardOpenParams empty{path, 99};
    EXPECT_EQ(manager().GetBoard(&outside), nullptr);
    EXPECT_EQ(manager().GetBoard(&empty), nullptr);
    EXPECT_EQ(manager().boardCount(), 0u);
}

// Boards are taken and returned from several threads (user interface, FPGA programming, engines).
TEST_F(BoardManagerTest, ConcurrentTakeAndReleaseKeepTheMapConsistent)
{
    CQVBoard* held = manager().GetBoard(nullptr);
    ASSERT_NE(held, nullptr);
    auto worker = [&] {
        for (int i = 0; i < 300; ++i) {
            CQVBoard* board = manager().GetBoard(nullptr);
            ASSERT_EQ(board, held);
            manager().ReleaseBoard(board);
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(manager().boardCount(), 1u);
    manager().ReleaseBoard(held);
    EXPECT_EQ(manager().boardCount(), 0u);
}

class BoardManagerDriverTest : public BoardManagerTest {
protected:
    void SetUp() override
    {
        BoardManagerTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_driver.start(error)) << error;
        {
            // Slots left by other tests of this process would shift the indexes.
            const CQVDevices::Lock lock(CQVDevices::Instance());
            ASSERT_NE(lock.store(), nullptr);
            for (int i = 0; i < kStoreSlotCount; ++i)
                CQVDevices::Instance().removeSlot(*lock.store(), i);
        }
        manager().GetDeviceList(m_list);
    }

    void TearDown() override
    {
        manager().ReleaseAll();
        m_driver.removeFiles();
        BoardManagerTest::TearDown();
    }

    test::EmulatedDriver m_driver{{44}};
    CQvDeviceList m_list;
};

TEST_F(BoardManagerDriverTest, ListedEntryGivesADeviceBoardSharedByIndex)
{
    _SBoardOpenParams first{};
    ASSERT_TRUE(m_list.GetFirstBoard(&first));
    _SBoardOpenParams second{};
    ASSERT_TRUE(m_list.GetNextBoard(&second));

    CQVBoard* board = manager().GetBoard(&first);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(dynamic_cast<CQVDemoBoard*>(board), nullptr);
    EXPECT_EQ(board->GetDeviceType(), QVMAUSB);
    EXPECT_EQ(board->GetSerialNumber(), static_cast<std::int64_t>(m_driver.device(0).serialNumber()));
    EXPECT_EQ(manager().GetBoard(&first), board);

    CQVBoard* other = manager().GetBoard(&second);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, board);
    EXPECT_EQ(manager().boardCount(), 2u);

    // Params naming the slot of a held board with another path are stale.
    const _SBoardOpenParams stale{"\\\\?\\USB#VID_1D50&PID_8052#1-9#{X}", first.index};
    EXPECT_EQ(manager().GetBoard(&stale), nullptr);

    manager().ReleaseBoard(board);
    manager().ReleaseBoard(board);
    EXPECT_EQ(manager().boardCount(), 1u);
    manager().ReleaseAll();
    EXPECT_EQ(manager().boardCount(), 0u);
}

TEST_F(BoardManagerDriverTest, FailedSlotGivesNoBoard)
{
    const std::string name = std::string("USB#VID_1D50&PID_8052#1-5#") + "{5B2E7C41-9A3D-4F6B-8E17-C04D2A9F3B65}";
    std::ofstream(m_driver.runtimeDirectory() + "/" + name + ".failed") << "";
    manager().GetDeviceList(m_list);
    int failedIndex = -1;
    {
        const CQVDevices::Lock lock(CQVDevices::Instance());
        for (int i = 0; i < kStoreSlotCount; ++i)
            if (isOccupied(lock.store()->boardSlots[i]) && lock.store()->boardSlots[i].failed)
                failedIndex = i;
    }
    ASSERT_GE(failedIndex, 0);
    const _SBoardOpenParams failed{"USB\\VID_1D50&PID_8052\\1-5", failedIndex};
    EXPECT_EQ(manager().GetBoard(&failed), nullptr);
    EXPECT_EQ(manager().boardCount(), 0u);
}

} // namespace
