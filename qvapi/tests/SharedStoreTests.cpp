/*
 * Exercises the shared board store across processes: a forked child claims boards, or dies holding
 * the store lock, while the parent checks what its own CQVDevices and CQvDeviceList see. Child
 * forks in its constructor and runs the given body in the child. The two sides step each other
 * along with one-byte messages over two pipes, so each parent check happens at a known point in
 * the child's work. Other tests create the named shared-memory object by hand with a wrong size or
 * left as zeros. Further cases check the mode and owner rules of the store and its mutex object,
 * process liveness by recorded start time, and the store name taken from the environment.
 */
#include "StoreTestSupport.h"

#include "qvapi/ProcessLiveness.h"

#include "EmulatedDriver.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace qvapi;

// A pipe pair between the test and one child; the child leaves with _exit only.
class Child {
public:
    // Both pipes exist before the fork so each side inherits them, and each side then closes the
    // ends it does not use. If a pipe cannot be made, no child is started and m_pid stays -1. The
    // child ends with _exit right after the body, so it never returns into the test framework's
    // code.
    template <typename Body> explicit Child(Body body)
    {
        if (::pipe(m_toParent) != 0 || ::pipe(m_toChild) != 0)
            return;
        // A failed fork returns -1 and takes the parent branch, so pid() then reports no child.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_toParent[0]);
            ::close(m_toChild[1]);
            body(*this);
            ::_exit(0);
        }
        ::close(m_toParent[1]);
        ::close(m_toChild[0]);
    }

    // Kills a child that is still running so none outlives its test, then closes the parent's pipe
    // ends.
    ~Child()
    {
        if (m_pid > 0)
            kill();
        ::close(m_toParent[0]);
        ::close(m_toChild[1]);
    }

    // In the child.
    void tell(char c) { (void)!::write(m_toParent[1], &c, 1); }
    // Returns '\0' at end of file, which the child sees once the parent's write end is closed (the
    // child closed its own copy), so a child whose parent is gone stops waiting.
    char await() { char c = 0; return ::read(m_toChild[0], &c, 1) == 1 ? c : '\0'; }

    // In the parent.
    char hear() { char c = 0; return ::read(m_toParent[0], &c, 1) == 1 ? c : '\0'; }
    void say(char c) { (void)!::write(m_toChild[1], &c, 1); }
    // SIGKILL gives the child no chance to release a lock or run destructors, which is the death
    // these tests simulate. waitpid reaps it, so the pid no longer names a process when the parent
    // checks liveness.
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_toParent[2] = {-1, -1};
    int m_toChild[2] = {-1, -1};
};

// The child claims one instance of the board. The parent then expects each of the four listed
// entries to report the child's pid and user instance 3, so the claim shows on every entry.
TEST_F(StoreTest, SecondProcessCannotClaimABoardInUseUntilItsOwnerDies)
{
    // One USB device of this product lists as four boards, as checked below.
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvmausb)}));
    const std::string name = m_name;
    // The name is copied in because the child opens its own mapping of the store, not the
    // fixture's.
    Child child([name](Child& self) {
        CQVDevices store(name);
        CQvDeviceList other(store);
        _SBoardOpenParams params[4] = {};
        _SBoardOpenParams first{};
        // On failure 'x' goes out before 'c', so the parent's first hear() gets 'x' and its
        // assertion fails.
        if (!other.GetFirstBoard(&first) || !other.GetInstanceList(&first, 4, params) ||
            !other.SetBoardUsed(&params[2], TRUE))
            self.tell('x');
        self.tell('c');
        self.await();
        // Die holding the store lock, in the middle of an update of the trailer.
        CQVDevices::Lock lock(store);
        // Writing nonsense counts into the trailer under the lock and then dying leaves the
        // trailer inconsistent. The parent later expects it rebuilt.
        if (lock.store()) {
            lock.store()->occupied = 77;
            lock.store()->firstEmpty = 55;
        }
        // 'l' tells the parent the lock is held; the child then blocks in await() until it is
        // killed.
        self.tell('l');
        self.await();
    });
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(child.hear(), 'c');

    const auto boards = listedBoards();
    ASSERT_EQ(boards.size(), 4u);
    for (const auto& board : boards) {
        std::uint32_t owner = 0;
        std::uint16_t user = 0;
        EXPECT_FALSE(list().IsBoardFree(&board));
        EXPECT_TRUE(list().GetBoardProcessID(&board, &owner));
        EXPECT_EQ(owner, static_cast<std::uint32_t>(child.pid()));
        EXPECT_TRUE(list().GetUserInstance(&board, &user));
        EXPECT_EQ(user, 3);
    }
    // A claim whose owner is still alive cannot be taken by this process.
    EXPECT_FALSE(list().SetBoardUsed(&boards[0], TRUE));
    // Releasing frees only this process's own claims.
    EXPECT_TRUE(list().SetBoardUsed(&boards[1], FALSE));
    // The release call succeeds, yet the board stays claimed by the child.
    EXPECT_FALSE(list().IsBoardFree(&boards[1]));
    _SBoardOpenParams free{};
    EXPECT_FALSE(list().GetFirstFreeBoard(&free));
    // The owner is alive: enumeration leaves the claim alone.
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvmausb)}));
    EXPECT_FALSE(list().IsBoardFree(&boards[0]));

    // 'g' lets the child go on to take the lock.
    child.say('g');
    ASSERT_EQ(child.hear(), 'l');
    // The child dies while holding the store lock.
    child.kill();

    // The dead holder's lock is taken over and the trailer rebuilt from the slots.
    EXPECT_EQ(list().GetListSize(), 4);
    {
        CQVDevices::Lock lock(devices());
        ASSERT_NE(lock.store(), nullptr);
        // firstEmpty 4 means slots 0 to 3 hold the four boards; the 55 the child wrote is gone.
        EXPECT_EQ(lock.store()->firstEmpty, 4);
        EXPECT_EQ(lock.store()->firstListed, 0);
    }
    // Enumerating again after the owner's death clears its claims.
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvmausb)}));
    for (const auto& board : boards) {
        // Starting at 1 shows that the getters really write 0.
        std::uint32_t owner = 1;
        std::uint16_t user = 1;
        EXPECT_TRUE(list().IsBoardFree(&board));
        EXPECT_TRUE(list().GetBoardProcessID(&board, &owner));
        EXPECT_EQ(owner, 0u);
        EXPECT_TRUE(list().GetUserInstance(&board, &user));
        EXPECT_EQ(user, 0);
    }
    EXPECT_TRUE(list().SetBoardUsed(&boards[0], TRUE));
}

// Unlike the test above, no enumeration runs between the owner's death and the new claim, so the
// takeover happens within SetBoardUsed itself.
TEST_F(StoreTest, ClaimOfADeadOwnerCanBeTakenOver)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb)}));
    const std::string name = m_name;
    Child child([name](Child& self) {
        CQVDevices store(name);
        CQvDeviceList other(store);
        _SBoardOpenParams params{};
        self.tell(other.GetFirstBoard(&params) && other.SetBoardUsed(&params, TRUE) ? 'c' : 'x');
        self.await();
    });
    ASSERT_EQ(child.hear(), 'c');
    child.kill();
    _SBoardOpenParams params{};
    ASSERT_TRUE(list().GetFirstBoard(&params));
    EXPECT_TRUE(list().SetBoardUsed(&params, TRUE));
    std::uint32_t owner = 0;
    EXPECT_TRUE(list().GetBoardProcessID(&params, &owner));
    EXPECT_EQ(owner, static_cast<std::uint32_t>(::getpid()));
}

TEST_F(StoreTest, BlankStoreLeftByACreatorIsInitialisedBeforeUse)
{
    // A creator that was killed after sizing the object but before initialising it leaves zeros,
    // which read as 100 occupied blank slots unless the opener notices.
    const int fd = ::shm_open(("/" + m_name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kStoreSize), 0);
    ::close(fd);

    // Mapping succeeds: the opener notices the zeros and initialises the object.
    ASSERT_TRUE(devices().isMapped());
    EXPECT_EQ(list().GetListSize(), 0);
    EXPECT_EQ(list().GetFreeSize(), 0);
    _SBoardOpenParams params{};
    EXPECT_FALSE(list().GetFirstBoard(&params));
    CQVDevices::Lock lock(devices());
    ASSERT_NE(lock.store(), nullptr);
    // After initialisation the magic is set and every slot reads as empty.
    EXPECT_EQ(lock.store()->magic, kStoreMagic);
    for (const auto& slot : lock.store()->boardSlots)
        EXPECT_EQ(slot.empty, 1);
}

// The child zeroes the whole store image under the lock and dies. The parent's first open
// afterwards must treat it as uninitialised and give an empty list, not 100 blank boards.
TEST_F(StoreTest, OpenerNeverSeesAHalfInitialisedStore)
{
    const std::string name = m_name;
    Child child([name](Child& self) {
        CQVDevices store(name);
        CQVDevices::Lock lock(store);
        if (lock.store())
            std::memset(lock.store(), 0, sizeof(StoreImage));
        self.tell('l');
        self.await();
    });
    ASSERT_EQ(child.hear(), 'l');
    child.kill();

    ASSERT_TRUE(devices().isMapped());
    EXPECT_EQ(list().GetListSize(), 0);
    EXPECT_EQ(list().GetFreeSize(), 0);
    _SBoardOpenParams params{};
    EXPECT_FALSE(list().GetFirstFreeBoard(&params));
}

// An object of the wrong size is never mapped, and every query then reports failure.
TEST_F(StoreTest, StoreOfAnotherSizeIsNotUsed)
{
    const int fd = ::shm_open(("/" + m_name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    EXPECT_FALSE(devices().isMapped());
    EXPECT_EQ(list().GetListSize(), -1);
    EXPECT_EQ(list().GetFreeSize(), -1);
    // The params start filled so the test can show GetFirstBoard resets the index to -1 on an
    // unmapped store.
    _SBoardOpenParams params{"x", 3};
    EXPECT_FALSE(list().GetFirstBoard(&params));
    EXPECT_EQ(params.index, -1);
    // On an unmapped store a board reads as free.
    EXPECT_TRUE(list().IsBoardFree(&params));
    EXPECT_FALSE(enumerate({usbDevice(devicePath(1), kProductQvkausb)}));
}

// The store of stations that share a driver whose runtime directory belongs to the group
// "nogroup" (65534), the group of the user "nobody".
class StoreAccessTest : public StoreTest {
protected:
    // The group the runtime directory is given when the tests run as root.
    static constexpr gid_t kDevicesGroup = 65534;
    static constexpr uid_t kGroupMember = 65534;
    static constexpr uid_t kOutsider = 54321; // no account, so in no group

    // Points QVUSB_RUNTIME_DIR at a fresh temporary directory, keeping any previous value for
    // TearDown to restore. Only a root run can change the directory's group, so checks that need
    // it are guarded by m_root.
    void SetUp() override
    {
        StoreTest::SetUp();
        if (const char* previous = std::getenv("QVUSB_RUNTIME_DIR"))
            m_previousDirectory = previous;
        m_directory = qvapi::test::makeTempDirectory("qvapi-store-run");
        ASSERT_FALSE(m_directory.empty());
        ::setenv("QVUSB_RUNTIME_DIR", m_directory.c_str(), 1);
        m_root = ::geteuid() == 0;
        if (m_root) {
            ASSERT_EQ(::chown(m_directory.c_str(), static_cast<uid_t>(-1), kDevicesGroup), 0);
        }
    }

    void TearDown() override
    {
        // The base TearDown runs first, so the store objects are removed while the test's runtime
        // directory still applies.
        StoreTest::TearDown();
        std::filesystem::remove_all(m_directory);
        if (m_previousDirectory)
            ::setenv("QVUSB_RUNTIME_DIR", m_previousDirectory->c_str(), 1);
        else
            ::unsetenv("QVUSB_RUNTIME_DIR");
    }

    // The mutex object is named after the store with "MUTEX" appended.
    std::string objectName(bool mutexObject) const { return "/" + m_name + (mutexObject ? "MUTEX" : ""); }

    // Returns an all-zero stat when the object cannot be opened, so mode checks on it then fail.
    struct stat objectInfo(bool mutexObject) const
    {
        struct stat info {};
        const int fd = ::shm_open(objectName(mutexObject).c_str(), O_RDONLY, 0);
        if (fd >= 0) {
            ::fstat(fd, &info);
            ::close(fd);
        }
        return info;
    }

    // Changes the mode, and the owner only when one is given; the group is never touched (-1).
    // Returns false if the object cannot be opened or either change fails.
    bool changeObject(bool mutexObject, mode_t mode, std::optional<uid_t> owner) const
    {
        const int fd = ::shm_open(objectName(mutexObject).c_str(), O_RDWR, 0);
        if (fd < 0)
            return false;
        bool done = ::fchmod(fd, mode) == 0;
        if (owner)
            done = done && ::fchown(fd, *owner, static_cast<gid_t>(-1)) == 0;
        ::close(fd);
        return done;
    }

    bool m_root = false;
    std::string m_directory;
    std::optional<std::string> m_previousDirectory;
};

TEST_F(StoreAccessTest, NewStoreBelongsToTheDevicesGroup)
{
    // Whatever this process's umask would make of it.
    const mode_t umask = ::umask(077);
    const bool mapped = devices().isMapped();
    ::umask(umask);
    ASSERT_TRUE(mapped) << devices().openError();
    // Both the store object and its mutex object are checked.
    for (const bool mutexObject : {false, true}) {
        const struct stat info = objectInfo(mutexObject);
        EXPECT_EQ(info.st_mode & 07777, 0660u) << objectName(mutexObject);
        if (m_root) {
            EXPECT_EQ(info.st_gid, kDevicesGroup) << objectName(mutexObject);
        }
    }
}

TEST_F(StoreAccessTest, ObjectAnyoneOutsideTheGroupCouldHaveWrittenIsRefused)
{
    struct Case {
        const char* what;
        bool mutexObject;
        mode_t mode;
        std::optional<uid_t> owner;
        bool used;
        const char* reason;
    };
    const Case cases[] = {
        {"store of this user", false, 0660, std::nullopt, true, ""},
        {"store writable by everyone", false, 0666, std::nullopt, false, "writable by every user"},
        {"mutex writable by everyone", true, 0662, std::nullopt, false, "writable by every user"},
        {"store of another member", false, 0660, kGroupMember, true, ""},
        {"mutex of another member", true, 0660, kGroupMember, true, ""},
        {"store of an outsider", false, 0660, kOutsider, false, "not in the devices' group"},
        {"mutex of an outsider", true, 0660, kOutsider, false, "not in the devices' group"},
    };
    for (const Case& c : cases) {
        if (c.owner && !m_root)
            continue; // giving an object away takes the superuser
        // Each case starts from no objects. The first opener lives only in its scope, so `second`
        // is a fresh open that must judge the objects already there.
        qvapi::CQVDevices::removeObjects(m_name);
        {
            qvapi::CQVDevices first(m_name);
            ASSERT_TRUE(first.isMapped()) << c.what << ": " << first.openError();
        }
        ASSERT_TRUE(changeObject(c.mutexObject, c.mode, c.owner)) << c.what;
        qvapi::CQVDevices second(m_name);
        EXPECT_EQ(second.isMapped(), c.used) << c.what;
        // An accepted case has an empty error and reason "", which find() locates at 0, so the
        // check below passes for it as well.
        EXPECT_EQ(second.openError().empty(), c.used) << c.what;
        EXPECT_NE(second.openError().find(c.reason), std::string::npos) << c.what << ": " << second.openError();
        if (!c.used) {
            // A refusal names the object it refused.
            EXPECT_NE(second.openError().find(objectName(c.mutexObject)), std::string::npos) << c.what;
            CQvDeviceList list(second);
            EXPECT_EQ(list.GetListSize(), -1) << c.what;
        }
    }
}

// A recorded start time of 0 skips the start-time comparison. A different start time means the pid
// now belongs to another process.
TEST(ProcessLiveness, AliveMeansRunningAndStartedWhenRecorded)
{
    const pid_t self = ::getpid();
    // A running process must report a non-zero start time.
    const std::uint64_t started = processStartTime(self);
    ASSERT_NE(started, 0u);
    // The child exits at once and is reaped, so its pid names no process when checked.
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    struct Case {
        const char* what;
        pid_t pid;
        std::uint64_t recorded;
        bool alive;
    };
    const Case cases[] = {
        {"self", self, 0, true},
        {"self, same start", self, started, true},
        {"recycled pid", self, started + 1, false},
        {"reaped child", gone, 0, false},
        {"no owner", 0, 0, false},
        {"negative", -1, 0, false},
        {"init, maybe another user", 1, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isProcessAlive(c.pid, c.recorded), c.alive) << c.what;
}

// A name containing '/' is refused and the default name is used instead, as when the variable is
// unset.
TEST(StoreName, EnvironmentChoosesTheStore)
{
    ::setenv("QVAPI_STORE_NAME", "QVAPITEST_NAME", 1);
    EXPECT_EQ(CQVDevices::defaultStoreName(), "QVAPITEST_NAME");
    ::setenv("QVAPI_STORE_NAME", "bad/name", 1);
    EXPECT_EQ(CQVDevices::defaultStoreName(), "QVDEVICESSTORE");
    ::unsetenv("QVAPI_STORE_NAME");
    EXPECT_EQ(CQVDevices::defaultStoreName(), "QVDEVICESSTORE");
}

} // namespace
