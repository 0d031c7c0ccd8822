/*
 * These tests cover the shared device store and the board list that reads it. The StoreTest
 * fixture gives access to the list, to enumerate(), which rewrites the store from a set of
 * discovered devices, and to helpers that build devices and walk the listed boards. Some tests
 * read the raw shared-memory bytes to check the store's fixed layout, from magic word to trailer.
 * The rest drive enumeration, claiming with SetBoardUsed and the per-board queries. They pin down
 * which boards get slots, when departed boards' slots are freed, and how stale or invalid params
 * are rejected.
 */
#include "StoreTestSupport.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

using namespace qvapi;

// Opens the POSIX shared-memory object "/" + name read-only, sizes it with fstat and copies its
// bytes out. A missing object gives an empty vector, and a zero size skips the mapping.
std::vector<std::uint8_t> rawStore(const std::string& name)
{
    const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0)
        return {};
    struct stat info {};
    ::fstat(fd, &info);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    if (!bytes.empty()) {
        void* mapping = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
        std::memcpy(bytes.data(), mapping, bytes.size());
        ::munmap(mapping, bytes.size());
    }
    ::close(fd);
    return bytes;
}

// Copies four bytes at offset into an int32 in host byte order. memcpy avoids unaligned or aliased
// access.
std::int32_t word(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The store is a 4-byte magic word, 100 slots of 432 bytes and a 12-byte trailer: 4 + 43200 + 12 =
// 43216. In a fresh store, the word at offset 420 of each slot is 1, and the other checked bytes
// are zero.
TEST_F(StoreTest, FreshStoreHasEverySlotEmptyAndZeroTrailer)
{
    ASSERT_TRUE(devices().isMapped());
    const auto bytes = rawStore(m_name);
    ASSERT_EQ(bytes.size(), 43216u);
    EXPECT_EQ(static_cast<std::uint32_t>(word(bytes, 0)), kStoreMagic);
    for (int i = 0; i < 100; ++i) {
        // Slot i starts at 4 + 432*i. Slot 99 starts at 42772 and ends at 43204, where the trailer
        // begins.
        const std::size_t slot = 4 + 432 * static_cast<std::size_t>(i);
        EXPECT_EQ(word(bytes, slot + 420), 1) << "slot " << i;
        for (std::size_t offset = 4; offset < 432; ++offset) {
            // The word at 420 was checked above. ASSERT stops the test at the first non-zero byte.
            if (offset < 420 || offset >= 424) {
                ASSERT_EQ(bytes[slot + offset], 0) << "slot " << i << " offset " << offset;
            }
        }
    }
    EXPECT_EQ(word(bytes, 43204), 0);
    EXPECT_EQ(word(bytes, 43208), 0);
    EXPECT_EQ(word(bytes, 43212), 0);
}

// The params are seeded with {"x", 5}, so the reset to a null path and index -1 on failure can be
// seen.
TEST_F(StoreTest, EmptyStoreListsNothing)
{
    _SBoardOpenParams params{"x", 5};
    EXPECT_FALSE(list().GetFirstBoard(&params));
    EXPECT_EQ(params.path, nullptr);
    EXPECT_EQ(params.index, -1);
    params = {"x", 5};
    EXPECT_FALSE(list().GetNextBoard(&params));
    EXPECT_EQ(params.path, nullptr);
    EXPECT_EQ(params.index, -1);
    EXPECT_FALSE(list().GetFirstFreeBoard(&params));
    EXPECT_EQ(list().GetListSize(), 0);
    EXPECT_EQ(list().GetFreeSize(), 0);
}

// One device carrying four standards fills four slots, indices 0 to 3, all on the same path. Each
// slot reports four instances and a 1-based own instance, and the user instance is 0 while
// unclaimed.
TEST_F(StoreTest, FourStandardBoardShowsFourInstances)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvmausb, 0x123456789A)}));
    const auto boards = listedBoards();
    ASSERT_EQ(boards.size(), 4u);
    const char* names[] = {"QVMAUSB ATSC-8VSB", "QVMAUSB DVB-C", "QVMAUSB DVB-T/H", "QVMAUSB ISDB-T"};
    for (std::size_t i = 0; i < boards.size(); ++i) {
        SCOPED_TRACE(i);
        const _SBoardOpenParams& board = boards[i];
        EXPECT_EQ(board.index, static_cast<int>(i));
        EXPECT_STREQ(board.path, "\\\\?\\USB#VID_1D50&PID_8044#1#{GUID}");
        std::uint16_t count = 0, own = 0, user = 99;
        EXPECT_TRUE(list().GetNumOfInstances(&board, &count));
        EXPECT_TRUE(list().GetOwnInstance(&board, &own));
        EXPECT_TRUE(list().GetUserInstance(&board, &user));
        EXPECT_EQ(count, 4);
        EXPECT_EQ(own, i + 1);
        EXPECT_EQ(user, 0);
        // The caller owns the returned array, which is freed here by unique_ptr<char[]>.
        std::unique_ptr<char[]> name(list().GetFriendlyName(&board));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name.get(), names[i]);
        EXPECT_EQ(list().GetSerialNumber(&board), 0x123456789A);
        EXPECT_EQ(list().GetDeviceType(&board), QVMAUSB);
        const _QVDEVICEINFO* info = list().GetDeviceInfo(&board);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->boardInfo, 7);
        // 10 << 20 is 10485760 bytes.
        EXPECT_EQ(ringSizeOf(*info), 10u << 20);
        EXPECT_EQ(info->release, 2);
        EXPECT_TRUE(list().IsBoardFree(&board));
        EXPECT_TRUE(list().IsBoardValid(&board));
    }
    EXPECT_EQ(list().GetListSize(), 4);
    EXPECT_EQ(list().GetFreeSize(), 4);

    // Claiming the third instance claims the whole board. All four slots report user instance 3
    // and this process's id, and none is free.
    ASSERT_TRUE(list().SetBoardUsed(&boards[2], TRUE));
    for (const auto& board : boards) {
        std::uint16_t user = 0;
        std::uint32_t owner = 0;
        EXPECT_TRUE(list().GetUserInstance(&board, &user));
        EXPECT_EQ(user, 3);
        EXPECT_TRUE(list().GetBoardProcessID(&board, &owner));
        EXPECT_EQ(owner, static_cast<std::uint32_t>(::getpid()));
        EXPECT_FALSE(list().IsBoardFree(&board));
    }
    EXPECT_EQ(list().GetFreeSize(), 0);
    _SBoardOpenParams free{};
    EXPECT_FALSE(list().GetFirstFreeBoard(&free));

    // Releasing through a different instance frees all four, and the user instance goes back to 0.
    ASSERT_TRUE(list().SetBoardUsed(&boards[0], FALSE));
    EXPECT_EQ(list().GetFreeSize(), 4);
    std::uint16_t user = 9;
    EXPECT_TRUE(list().GetUserInstance(&boards[3], &user));
    EXPECT_EQ(user, 0);
}

// A USB board prints as hub and port. A PCI board prints the first three location bytes as a slot,
// and the fourth byte (0xFF) does not appear.
TEST_F(StoreTest, PositionStrings)
{
    DiscoveredDevice pci = usbDevice("pci#ven_10b5&dev_9067#3", kDeviceQvsapci);
    pci.bus = kBusPci;
    pci.release = 0;
    pci.location = {4, 5, 6, 0xFF};
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkcusb), pci}));
    const auto boards = listedBoards();
    ASSERT_EQ(boards.size(), 2u);
    std::unique_ptr<char[]> usb(list().GetBoardPositionString(&boards[0]));
    std::unique_ptr<char[]> slot(list().GetBoardPositionString(&boards[1]));
    EXPECT_STREQ(usb.get(), "Hub 255, Port 0");
    EXPECT_STREQ(slot.get(), "Slot 4,5,6");
    _QVDEVICELOCATION where{};
    EXPECT_TRUE(list().GetBoardPosition(&boards[1], &where));
    // pciFunction is the third location byte.
    EXPECT_EQ(where.pciFunction, 6);
    EXPECT_EQ(list().GetDeviceInfo(&boards[1])->release, 0);
}

// The two devices take 1 and 4 slots. boards[3] belongs to the four-slot board at indices 1 to 4.
// GetInstanceList fills at most n entries and returns TRUE only when n matches the board's
// instance count. Entries it does not fill keep the -7 sentinel.
TEST_F(StoreTest, InstanceListCollectsAtMostN)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb), usbDevice(devicePath(2), kProductQvnausb)}));
    const auto boards = listedBoards();
    ASSERT_EQ(boards.size(), 5u);
    struct Case {
        std::uint16_t n;
        BOOL result;
        int collected;
    };
    for (const Case c : {Case{2, FALSE, 2}, Case{4, TRUE, 4}, Case{6, FALSE, 4}}) {
        SCOPED_TRACE(c.n);
        std::vector<_SBoardOpenParams> found(8, _SBoardOpenParams{nullptr, -7});
        EXPECT_EQ(list().GetInstanceList(&boards[3], c.n, found.data()), c.result);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(found[i].index, i < c.collected ? i + 1 : -7);
    }
    // listedBoards left the cursor past the last board, so GetNextBoard failing shows
    // GetInstanceList did not move it.
    _SBoardOpenParams next{};
    // The iteration cursor is untouched: the walk above ended after the last board.
    EXPECT_FALSE(list().GetNextBoard(&next));
}

// Loader firmware (release 1), an unreadable release (-1), an unknown product id and a path of 260
// characters all get no slots. A 259-character path still fits. Each case is followed by an empty
// enumeration, which clears the store for the next case.
TEST_F(StoreTest, EnumerationSkipsWhatCannotBeListed)
{
    struct Case {
        const char* what;
        DiscoveredDevice device;
        int slots;
    };
    DiscoveredDevice loader = usbDevice(devicePath(1), kProductQvmausb);
    loader.release = 1;
    DiscoveredDevice unreadable = usbDevice(devicePath(1), kProductQvmausb);
    unreadable.release = -1;
    DiscoveredDevice pci = usbDevice("pci#ven_10b5&dev_9066#1", kDeviceQvmapci);
    pci.bus = kBusPci;
    pci.release = 0;
    const std::vector<Case> cases = {
        {"loader running", loader, 0},
        {"release unreadable", unreadable, 0},
        {"unknown model", usbDevice(devicePath(1), 0x4242), 0},
        {"path too long", usbDevice(std::string(260, 'a'), kProductQvmausb), 0},
        {"longest path", usbDevice(std::string(259, 'a'), kProductQvmausb), 4},
        {"single standard", usbDevice(devicePath(1), kProductQvsbusb), 1},
        {"pci board", pci, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(enumerate({c.device}));
        EXPECT_EQ(list().GetListSize(), c.slots);
        EXPECT_EQ(listedBoards().size(), static_cast<std::size_t>(c.slots));
        ASSERT_TRUE(enumerate({}));
        EXPECT_EQ(list().GetListSize(), 0);
    }
}

// A device on a known path whose model is no longer recognised keeps its earlier slot and is not
// removed.
TEST_F(StoreTest, UnknownModelKeepsExistingSlotsOfItsPath)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb)}));
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), 0x4242)}));
    EXPECT_EQ(list().GetListSize(), 1);
}

// The first device takes slot 0 and the second takes slots 1 to 4. Claiming index 2 makes the
// second device's own instance 2 the user.
TEST_F(StoreTest, ReEnumerationKeepsAClaimedBoard)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb, 1), usbDevice(devicePath(2), kProductQvmausb, 2)}));
    auto before = listedBoards();
    ASSERT_EQ(before.size(), 5u);
    ASSERT_TRUE(list().SetBoardUsed(&before[2], TRUE));

    // The claimed board now reports another serial and comes first; the other board went away.
    ASSERT_TRUE(enumerate({usbDevice(devicePath(2), kProductQvmausb, 99), usbDevice(devicePath(3), kProductQvkausb, 3)}));
    // The new board is added while the departed one still holds slot 0, so it lands behind.
    const auto after = listedBoards();
    ASSERT_EQ(after.size(), 5u);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[static_cast<std::size_t>(i - 1)].index, i);
        EXPECT_TRUE(list().CheckBoard(&before[static_cast<std::size_t>(i)]));
        EXPECT_FALSE(list().IsBoardFree(&before[static_cast<std::size_t>(i)]));
        // The claimed board keeps serial 2, not the 99 now reported, so its slots are not
        // rewritten.
        EXPECT_EQ(list().GetSerialNumber(&before[static_cast<std::size_t>(i)]), 2);
        std::uint16_t user = 0;
        EXPECT_TRUE(list().GetUserInstance(&before[static_cast<std::size_t>(i)], &user));
        EXPECT_EQ(user, 2);
    }
    // The departed board's slot 0 is freed only after the new board was placed, so the new board
    // lands at index 5 with serial 3.
    EXPECT_EQ(after[4].index, 5);
    EXPECT_EQ(list().GetSerialNumber(&after[4]), 3);
}

// After clearing and re-enumerating, a different device takes the same index. The old params carry
// the old path, so every check that compares the path rejects them.
TEST_F(StoreTest, StaleParamsNoLongerValidate)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb)}));
    _SBoardOpenParams old{};
    ASSERT_TRUE(list().GetFirstBoard(&old));
    ASSERT_TRUE(enumerate({}));
    ASSERT_TRUE(enumerate({usbDevice(devicePath(2), kProductQvkausb)}));
    _SBoardOpenParams current{};
    ASSERT_TRUE(list().GetFirstBoard(&current));
    ASSERT_EQ(current.index, old.index);

    EXPECT_STREQ(old.path, "\\\\?\\USB#VID_1D50&PID_8044#1#{GUID}");
    EXPECT_FALSE(list().CheckBoard(&old));
    EXPECT_FALSE(list().IsBoardValid(&old));
    EXPECT_FALSE(list().IsBoardFree(&old));
    EXPECT_FALSE(list().SetBoardUsed(&old, TRUE));
    EXPECT_EQ(list().GetSerialNumber(&old), -1);
    EXPECT_EQ(list().GetDeviceInfo(&old), nullptr);
    // The current params, with the same index but the new path, pass.
    EXPECT_TRUE(list().IsBoardFree(&current));
    EXPECT_TRUE(list().CheckBoard(&current));
}

TEST_F(StoreTest, InvalidParamsAreNotValid)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb)}));
    // The cases are: no path, a wrong path, a negative index, index 100 (past the last of 100
    // slots) and index 1 (an empty slot).
    const _SBoardOpenParams cases[] = {{nullptr, 0}, {"X", 0}, {nullptr, -1}, {"X", 100}, {"X", 1}};
    for (const auto& params : cases) {
        SCOPED_TRACE(params.index);
        EXPECT_FALSE(list().CheckBoard(&params));
        EXPECT_EQ(list().GetFriendlyName(&params), nullptr);
        EXPECT_EQ(list().GetBoardPositionString(&params), nullptr);
        EXPECT_EQ(list().GetDeviceType(&params), QVDEMO);
        std::uint32_t owner = 7;
        EXPECT_FALSE(list().GetBoardProcessID(&params, &owner));
        // On failure the owner is set to 0 rather than left as it was.
        EXPECT_EQ(owner, 0u);
    }
    // Out of range or empty: there is nothing to hold the board.
    EXPECT_TRUE(list().IsBoardFree(&cases[3]));
    EXPECT_TRUE(list().IsBoardFree(&cases[4]));
}

// 25 four-slot boards fill all 100 slots, so a 26th board is left out.
TEST_F(StoreTest, FullStoreAddsNothing)
{
    std::vector<DiscoveredDevice> found;
    for (int i = 0; i < 25; ++i)
        found.push_back(usbDevice(devicePath(i), kProductQvmausb));
    ASSERT_TRUE(enumerate(found));
    EXPECT_EQ(list().GetListSize(), 100);
    found.push_back(usbDevice(devicePath(99), kProductQvkausb));
    ASSERT_TRUE(enumerate(found));
    EXPECT_EQ(list().GetListSize(), 100);
    for (const auto& board : listedBoards())
        EXPECT_STRNE(board.path, "\\\\?\\USB#VID_1D50&PID_8044#99#{GUID}");
    // A departed board's slots are freed only at the end of the enumeration that misses it, so
    // the waiting board gets in at the next one.
    found.erase(found.begin());
    ASSERT_TRUE(enumerate(found));
    // The removed board's four slots are freed at the end of this enumeration, which leaves 96.
    EXPECT_EQ(list().GetListSize(), 96);
    ASSERT_TRUE(enumerate(found));
    // On the next enumeration, the waiting one-slot board fits, giving 97.
    EXPECT_EQ(list().GetListSize(), 97);
}

// The cursor sits on index 0 when the board at index 1 departs. The next call skips the freed slot
// and reaches index 2, where the third board stays.
TEST_F(StoreTest, RemovingAnotherBoardKeepsTheIterationGoing)
{
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb), usbDevice(devicePath(2), kProductQvkausb),
                           usbDevice(devicePath(3), kProductQvkausb)}));
    _SBoardOpenParams params{};
    ASSERT_TRUE(list().GetFirstBoard(&params));
    ASSERT_TRUE(enumerate({usbDevice(devicePath(1), kProductQvkausb), usbDevice(devicePath(3), kProductQvkausb)}));
    ASSERT_TRUE(list().GetNextBoard(&params));
    EXPECT_EQ(params.index, 2);
    EXPECT_FALSE(list().GetNextBoard(&params));
}

} // namespace

namespace {

using namespace qvapi;

// readSerialNumber counts its calls to show when enumeration reads the serial.
TEST_F(StoreTest, SerialNumberIsReadOnlyForBoardsThatGetNewSlots)
{
    int reads = 0;
    auto device = usbDevice(devicePath(1), kProductQvmausb);
    // Clearing serialNumber makes enumeration call readSerialNumber.
    device.serialNumber.reset();
    device.readSerialNumber = [&reads]() -> std::optional<std::int64_t> {
        ++reads;
        return 4711;
    };
    ASSERT_TRUE(enumerate({device}));
    EXPECT_EQ(reads, 1);
    _SBoardOpenParams params{};
    ASSERT_TRUE(list().GetFirstBoard(&params));
    EXPECT_EQ(list().GetSerialNumber(&params), 4711);

    ASSERT_TRUE(list().SetBoardUsed(&params, TRUE));
    ASSERT_TRUE(enumerate({device}));
    // Re-enumerating while the board is claimed does not read the serial again.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(list().GetSerialNumber(&params), 4711);

    ASSERT_TRUE(list().SetBoardUsed(&params, FALSE));
    device.readSerialNumber = [&reads]() -> std::optional<std::int64_t> {
        ++reads;
        return std::nullopt;
    };
    ASSERT_TRUE(enumerate({device}));
    // After release, the next enumeration reads the serial again. The nullopt answer is stored as
    // -1.
    EXPECT_EQ(reads, 2);
    ASSERT_TRUE(list().GetFirstBoard(&params));
    EXPECT_EQ(list().GetSerialNumber(&params), -1);
}

} // namespace
