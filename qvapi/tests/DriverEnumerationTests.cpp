/*
 * Covers the library's parsing of device paths and the enumeration that fills the shared device
 * store. The first tests call the path functions directly: the bus and product id in a path, the
 * USB position from its location part, the instance id, and the cut-down name of a board that
 * failed. PortPlacementTest passes hand-built discovered devices and port devices to the store
 * update and reads the result back through the StoreTest list helpers. DriverEnumerationTest
 * starts an emulated driver with four boards in a runtime directory, adds stray sockets, plain
 * files and ".failed" markers, and checks the slots each enumeration writes, including slots
 * claimed by a process and slots of failed devices. MixedBoardsTest builds its own runtime
 * directory and server for boards in the loader, firmware and unopenable states.
 */
#include "qvapi/DriverEnumeration.h"

#include "EmulatedDriver.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace qvapi;

// Interface GUID suffix used to complete device paths and socket names; it is only compared as
// text.
constexpr const char* kGuid = "{5B2E7C41-9A3D-4F6B-8E17-C04D2A9F3B65}";

// ---------------------------------------------------------------------------------------------
// Reading a device path

struct IdentityCase {
    const char* path;
    bool known;
    std::uint8_t bus;
    std::uint16_t id;
};

TEST(DevicePathIdentity, TagAndKeyDecideTheModelTable)
{
    // The path is upper-cased before matching, so lower-case tags pass. A 25-character path is the
    // shortest accepted: the 4-character "\\?\" prefix, "USB#", "VID_1D50", "&" and "PID_8044".
    // One digit fewer fails. The id is read up to the first non-hexadecimal character, so "80G4"
    // gives 0x80.
    const IdentityCase cases[] = {
        {"\\\\?\\USB#VID_1D50&PID_8044#1-1#{G}", true, kBusUsb, 0x8044},
        {"\\\\?\\usb#vid_1d50&pid_806a#1-1#{g}", true, kBusUsb, 0x806A}, // upper-cased first
        {"\\\\?\\PCI#VEN_10B5&DEV_9066&SUBSYS", true, kBusPci, 0x9066},
        {"\\\\?\\USB#VID_1D51&PID_8044#1-1#{G}", false, 0, 0}, // another vendor
        {"\\\\?\\HID#VID_1D50&PID_8044#1-1#{G}", false, 0, 0},
        {"\\\\?\\USB#VID_1D50&PID_8044", true, kBusUsb, 0x8044}, // 25 characters
        {"\\\\?\\USB#VID_1D50&PID_804", false, 0, 0},  // 24
        {"\\\\?\\USB#VID_1D50&PID_80", false, 0, 0},
        {"\\\\?\\USB#VID_1D50&PID_ZZZZ#1-1", false, 0, 0}, // no hexadecimal digit
        {"\\\\?\\USB#VID_1D50&PID_80G4#1-1", true, kBusUsb, 0x80}, // digits up to the first other
        {"", false, 0, 0},
    };
    for (const IdentityCase& c : cases) {
        // The trace names the path, so a failure shows which case broke.
        SCOPED_TRACE(c.path);
        const auto identity = identityOfPath(c.path);
        // ASSERT stops at the first mismatch, so the optional is never dereferenced below while
        // empty.
        ASSERT_EQ(identity.has_value(), c.known);
        if (c.known) {
            EXPECT_EQ(identity->bus, c.bus);
            EXPECT_EQ(identity->id, c.id);
        }
    }
}

// One location part of a USB path and the host controller and port expected from it, if any.
struct PositionCase {
    const char* location;
    bool valid;
    std::uint8_t hostController;
    std::uint8_t port;
};

TEST(DevicePathIdentity, UsbPositionComesFromTheLocationComponent)
{
    // The host controller is the first number less one and the port is the last number after the
    // dash or the dots: "3-1.4.2" gives 2 and 2. A first number of 11 or 0 becomes 255. A last
    // part of 300, a dangling dash or dot, a non-digit, or no dash at all is rejected.
    const PositionCase cases[] = {
        {"1-2", true, 0, 2},      {"3-1.4.2", true, 2, 2},  {"10-7", true, 9, 7},
        {"11-3", true, 255, 3},   {"0-1", true, 255, 1},    {"2-4.300", false, 0, 0},
        {"1-", false, 0, 0},      {"X-1", false, 0, 0},     {"1-2.", false, 0, 0},
        {"12", false, 0, 0},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string path = std::string("\\\\?\\USB#VID_1D50&PID_8044#") + c.location + "#" + kGuid;
        const auto position = usbPositionOfPath(path);
        ASSERT_EQ(position.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(position->hostController, c.hostController);
            EXPECT_EQ(position->port, c.port);
        }
    }
    // The instance id drops the "\\?\" prefix and the GUID, turns the '#' separators into
    // backslashes and is upper-cased; a path with no location gives an empty id.
    EXPECT_EQ(instanceIdOfPath(std::string("\\\\?\\usb#vid_1d50&pid_8044#1-2#") + kGuid),
              "USB\\VID_1D50&PID_8044\\1-2");
    EXPECT_EQ(instanceIdOfPath("\\\\?\\USB#VID_1D50&PID_8044"), "");
}

TEST(FailedDisplayName, IsCutToFitTheFieldWithItsTerminator)
{
    // The name is the model followed by " (Failed!)", cut to fit: the satellite model's 21
    // characters plus the suffix run past the field, so it ends after 29 characters at "(Failed".
    const std::pair<const char*, const char*> cases[] = {
        {"QVKAUSB", "QVKAUSB (Failed!)"},
        {"QVSAUSB DVB-S/S2/DSNG", "QVSAUSB DVB-S/S2/DSNG (Failed"},
        {"QVNAUSB ATSC-8VSB", "QVNAUSB ATSC-8VSB (Failed!)"},
    };
    for (const auto& [model, expected] : cases) {
        char field[kDeviceNameLength];
        // The field is filled with 'x' first, so a missing terminator shows up in the string
        // comparison and in strlen.
        std::memset(field, 'x', sizeof field);
        failedDisplayName(model, field);
        EXPECT_STREQ(field, expected);
        EXPECT_LE(std::strlen(field), kDeviceNameLength - 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The store side of the walk, with devices described by hand

class PortPlacementTest : public StoreTest {};

TEST_F(PortPlacementTest, PathsThatDoNotFitASlotAreNotListed)
{
    std::string fits = "\\\\?\\USB#VID_1D50&PID_8031#1-1#";
    // The path is padded to 259 characters, which fits a slot with its terminator.
    fits += std::string(259 - fits.size(), 'A');
    std::string tooLong = "\\\\?\\USB#VID_1D50&PID_8031#1-2#";
    // The same padding to 260 characters leaves no room for the terminator, so only the first
    // board is listed.
    tooLong += std::string(260 - tooLong.size(), 'A');
    ASSERT_TRUE(enumerate({usbDevice(fits, kProductQvkausb), usbDevice(tooLong, kProductQvkausb)}));
    const auto boards = listedBoards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(std::string(boards[0].path), fits);

    PortDevice longId;
    longId.instanceId = "USB\\VID_1D50&PID_8031\\" + std::string(250, '1');
    longId.productId = kProductQvkausb;
    // With nothing discovered, the earlier board goes, and a port device whose instance id is too
    // long for a slot adds nothing, so the list ends empty.
    ASSERT_TRUE(updateDeviceStore(devices(), {}, std::vector<PortDevice>{longId}));
    EXPECT_EQ(list().GetListSize(), 0);
}

TEST_F(PortPlacementTest, APortMatchesWholeLocationsOnly)
{
    const std::string near = std::string("\\\\?\\USB#VID_1D50&PID_8031#1-1#") + kGuid;
    const std::string far = std::string("\\\\?\\USB#VID_1D50&PID_8031#1-10#") + kGuid;
    // The last two values are the hub and port that come back in the position strings below.
    PortDevice nearPort{"USB\\VID_1D50&PID_8031\\1-1", kProductQvkausb, 0, 1};
    PortDevice farPort{"USB\\VID_1D50&PID_8031\\1-10", kProductQvkausb, 0, 10};
    // The far board is placed first: a substring match would then move it to port 1.
    ASSERT_TRUE(updateDeviceStore(devices(),
                                  std::vector<DiscoveredDevice>{usbDevice(near, kProductQvkausb),
                                                                usbDevice(far, kProductQvkausb)},
                                  std::vector<PortDevice>{farPort, nearPort}));
    std::map<std::string, std::string> positions;
    for (const _SBoardOpenParams& board : listedBoards()) {
        // The position string is allocated with new[], and the caller frees it with delete[].
        char* text = list().GetBoardPositionString(&board);
        ASSERT_NE(text, nullptr);
        positions[board.path] = text;
        delete[] text;
    }
    EXPECT_EQ(positions[near], "Hub 0, Port 1");
    EXPECT_EQ(positions[far], "Hub 0, Port 10");
    // Both port devices matched a discovered board, so neither left a failed slot and only the two
    // boards count.
    EXPECT_EQ(list().GetListSize(), 2); // no failed slot for either
}

// ---------------------------------------------------------------------------------------------
// Through the driver: emulated boards of types 44, 52, 63 and 31 on ports 1..4

class DriverEnumerationTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The store fixture is set up before the driver starts, and TearDown takes the two down in
        // the opposite order.
        StoreTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_driver.start(error)) << error;
    }

    void TearDown() override
    {
        // Listening sockets that addSocket kept open are closed only here, so they serve as live
        // but unserved devices throughout the test.
        for (const int fd : m_sockets)
            ::close(fd);
        m_driver.removeFiles();
        StoreTest::TearDown();
    }

    bool enumerateDriver() { return enumerateDriverDevices(devices()); }

    std::string runtimeFile(const std::string& name) const { return m_driver.runtimeDirectory() + "/" + name; }

    // A socket in the runtime directory that no emulated board serves; a closed one is what a
    // driver that died leaves behind.
    void addSocket(const std::string& name, bool listening = true)
    {
        // Each fd is recorded at once, so a failing assertion further down still leaves it for
        // TearDown to close.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        m_sockets.push_back(fd);
        // The address is zeroed and the path is shorter than sun_path, so the copy without its
        // terminator still ends in a zero byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = runtimeFile(name);
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        // Closing right after bind and listen leaves the socket file with nobody behind it.
        if (!listening) {
            ::close(fd);
            m_sockets.pop_back();
        }
    }

    static std::string socketName(std::uint16_t productId, const std::string& location)
    {
        char ids[32];
        // The product id becomes four upper-case hexadecimal digits, so 0x8044 gives "PID_8044".
        // The name has no "\\?\" prefix, which callers add when they compare it with slot paths.
        std::snprintf(ids, sizeof ids, "USB#VID_1D50&PID_%04X#", productId);
        return ids + location + "#" + kGuid;
    }

    // Indexes of the occupied slots whose path is `path`, in slot order.
    std::vector<int> slotsOf(const std::string& path)
    {
        std::vector<int> result;
        // The store lock is held for the whole scan and released when the lock object leaves
        // scope.
        const CQVDevices::Lock lock(devices());
        for (int i = 0; i < kStoreSlotCount; ++i) {
            const CBoardInfo& slot = lock.store()->boardSlots[i];
            // A device path may fill all 260 bytes with no terminator, so its length is bounded by
            // strnlen.
            if (isOccupied(slot) && path == std::string(slot.devicePath, strnlen(slot.devicePath, 260)))
                result.push_back(i);
        }
        return result;
    }

    CBoardInfo slot(int index)
    {
        const CQVDevices::Lock lock(devices());
        // The slot is copied out under the lock, so callers get a snapshot that later enumerations
        // cannot change.
        return lock.store()->boardSlots[index];
    }

    static bool touchesEeprom(const std::vector<qvusb::emu::LoggedRequest>& log, std::size_t from)
    {
        // 0x31 sets the EEPROM address, 0x2E writes and 0x2F reads at it.
        return std::any_of(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), [](const auto& request) {
            return request.request == 0x31 || request.request == 0x2E || request.request == 0x2F;
        });
    }

    // Boards of types 44, 52, 63 and 31 are indexes 0 to 3, and they appear at ports 1 to 4.
    test::EmulatedDriver m_driver{{44, 52, 63, 31}};
    std::vector<int> m_sockets;
};

TEST_F(DriverEnumerationTest, EveryStandardOfEveryBoardIsListedWithSerialAndPosition)
{
    ASSERT_TRUE(enumerateDriver());
    struct Expected {
        std::size_t board;
        std::vector<const char*> names;
    };
    // Each entry gives one board's index and its display names in slot order: four standards each
    // for types 44 and 63, and one name each for types 52 and 31.
    const Expected expected[] = {
        {0, {"QVMAUSB ATSC-8VSB", "QVMAUSB DVB-C", "QVMAUSB DVB-T/H", "QVMAUSB ISDB-T"}},
        {1, {"QVSAUSB DVB-S/S2/DSNG"}},
        {2, {"QVNAUSB ATSC-8VSB", "QVNAUSB DVB-C", "QVNAUSB DVB-T/H", "QVNAUSB ISDB-T"}},
        {3, {"QVKAUSB"}},
    };
    // 4 + 1 + 4 + 1 gives the ten listed slots.
    EXPECT_EQ(list().GetListSize(), 10);
    EXPECT_EQ(listedBoards().size(), 10u);
    for (const Expected& board : expected) {
        SCOPED_TRACE(board.board);
        const std::string path = m_driver.devicePath(board.board);
        const std::vector<int> slots = slotsOf(path);
        ASSERT_EQ(slots.size(), board.names.size());
        for (std::size_t j = 0; j < slots.size(); ++j) {
            SCOPED_TRACE(j);
            // Opening parameters pair the path interned for that slot with the slot index.
            const _SBoardOpenParams params{devices().internPath(slots[j], path.c_str()), slots[j]};
            std::uint16_t count = 0;
            std::uint16_t own = 0;
            ASSERT_TRUE(list().GetNumOfInstances(&params, &count));
            ASSERT_TRUE(list().GetOwnInstance(&params, &own));
            EXPECT_EQ(count, board.names.size());
            // Instance numbers count from 1 in slot order.
            EXPECT_EQ(own, j + 1);
            EXPECT_TRUE(list().IsBoardFree(&params));
            EXPECT_TRUE(list().IsBoardValid(&params));
            EXPECT_EQ(list().GetSerialNumber(&params),
                      static_cast<std::int64_t>(m_driver.device(board.board).serialNumber()));
            char* name = list().GetFriendlyName(&params);
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, board.names[j]);
            delete[] name;
            char* position = list().GetBoardPositionString(&params);
            ASSERT_NE(position, nullptr);
            // The hub is 0 and the port is the board's index plus one.
            EXPECT_EQ(std::string(position), "Hub 0, Port " + std::to_string(board.board + 1));
            delete[] position;
            const _QVDEVICEINFO* info = list().GetDeviceInfo(&params);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->release, 2);
            EXPECT_EQ(info->bus, kBusUsb);
            // 10 << 20 is 10485760 bytes.
            EXPECT_EQ(ringSizeOf(*info), 10u << 20);
        }
    }
    // The serial numbers are the boards' own, not one shared value.
    EXPECT_NE(m_driver.device(0).serialNumber(), m_driver.device(1).serialNumber());
}

TEST_F(DriverEnumerationTest, SocketsOfUnknownDevicesAndOtherFilesAreIgnored)
{
    // Each entry breaks one rule: a product outside the model table, another vendor, a name too
    // short for an identity, and a socket whose listener is gone.
    addSocket(socketName(0x8099, "1-9"));                            // unknown product
    addSocket(std::string("USB#VID_ABCD&PID_8044#1-8#") + kGuid);   // another vendor
    addSocket("USB#VID_1D50");                                       // too short for an identity
    addSocket(socketName(0x8044, "1-6"), false);                     // left by a driver that died
    std::ofstream(runtimeFile("notes.txt")) << "x";
    // A regular file with a valid socket name still yields no device.
    std::ofstream(runtimeFile(socketName(0x8044, "1-7"))) << "a plain file is no device";
    ASSERT_TRUE(enumerateDriver());
    // Only the ten slots of the four emulated boards remain.
    EXPECT_EQ(list().GetListSize(), 10);
    EXPECT_TRUE(slotsOf("\\\\?\\" + socketName(0x8099, "1-9")).empty());
    EXPECT_TRUE(slotsOf("\\\\?\\" + socketName(0x8044, "1-6")).empty());
}

TEST_F(DriverEnumerationTest, DeviceTheDriverCouldNotOpenGetsAnUnlistedFailedSlot)
{
    // A ".failed" file named after a socket marks a device the driver found but could not open.
    std::ofstream(runtimeFile(socketName(0x8052, "2-5") + ".failed")) << "";
    // A failed device of an unknown model leaves nothing.
    std::ofstream(runtimeFile(socketName(0x8099, "2-6") + ".failed")) << "";
    ASSERT_TRUE(enumerateDriver());
    // The failed slot counts as occupied, giving 11, but it is neither free nor listed, so those
    // counts stay at 10.
    EXPECT_EQ(list().GetListSize(), 11);
    EXPECT_EQ(list().GetFreeSize(), 10);
    EXPECT_EQ(listedBoards().size(), 10u);

    // A failed slot keeps the instance id form of the path, not the "\\?\" form the socket name
    // would give.
    const std::vector<int> failed = slotsOf("USB\\VID_1D50&PID_8052\\2-5");
    ASSERT_EQ(failed.size(), 1u);
    const CBoardInfo record = slot(failed[0]);
    EXPECT_EQ(record.failed, 1);
    EXPECT_EQ(record.flags & kSlotListed, 0);
    EXPECT_EQ(record.inUse, 0);
    EXPECT_EQ(std::string(record.deviceInfo.displayName, strnlen(record.deviceInfo.displayName, 30)),
              "QVSAUSB DVB-S/S2/DSNG (Failed");
    EXPECT_EQ(record.deviceInfo.modelName[0], '\0');
    const _SBoardOpenParams params{devices().internPath(failed[0], record.devicePath), failed[0]};
    // The slot exists for CheckBoard, yet it is neither valid nor free, so it cannot be opened.
    EXPECT_TRUE(list().CheckBoard(&params));
    EXPECT_FALSE(list().IsBoardValid(&params));
    EXPECT_FALSE(list().IsBoardFree(&params));

    // It lives until the next enumeration, which finds the device again or not.
    ASSERT_TRUE(enumerateDriver());
    // While the marker file stays, each enumeration keeps the failed slot.
    EXPECT_EQ(slotsOf("USB\\VID_1D50&PID_8052\\2-5").size(), 1u);
    std::filesystem::remove(runtimeFile(socketName(0x8052, "2-5") + ".failed"));
    ASSERT_TRUE(enumerateDriver());
    // Once the marker is gone, the next enumeration drops the slot.
    EXPECT_TRUE(slotsOf("USB\\VID_1D50&PID_8052\\2-5").empty());
    EXPECT_EQ(list().GetListSize(), 10);
}

TEST_F(DriverEnumerationTest, ReEnumerationKeepsTheSlotsOfABoardInUse)
{
    ASSERT_TRUE(enumerateDriver());
    const std::string path = m_driver.devicePath(0);
    const std::vector<int> before = slotsOf(path);
    ASSERT_EQ(before.size(), 4u);
    const _SBoardOpenParams third{devices().internPath(before[2], path.c_str()), before[2]};
    // Claiming the third instance marks all four slots of the board, each with user instance 3 and
    // this process as owner.
    ASSERT_TRUE(list().SetBoardUsed(&third, TRUE));

    ASSERT_TRUE(enumerateDriver());
    // Two passes show the claim survives repeated enumeration, not only the first one after it.
    ASSERT_TRUE(enumerateDriver());
    EXPECT_EQ(slotsOf(path), before);
    for (const int index : before) {
        const CBoardInfo record = slot(index);
        EXPECT_EQ(record.inUse, 1);
        EXPECT_EQ(record.ownerProcessId, ::getpid());
        EXPECT_EQ(record.userInstance, 3);
        EXPECT_NE(record.flags & kSlotListed, 0);
    }
    EXPECT_EQ(list().GetListSize(), 10);
    // Free slots are the ten less the claimed board's four.
    EXPECT_EQ(list().GetFreeSize(), 6);
}

TEST_F(DriverEnumerationTest, BoardOfAnotherLiveProcessKeepsItsSerialWithoutEepromAccess)
{
    ASSERT_TRUE(enumerateDriver());
    const std::string path = m_driver.devicePath(1); // the type 52 board
    const std::vector<int> slots = slotsOf(path);
    ASSERT_EQ(slots.size(), 1u);
    {
        // Claimed by the parent process, which is alive while this test runs.
        const CQVDevices::Lock lock(devices());
        CBoardInfo& claimed = lock.store()->boardSlots[slots[0]];
        claimed.inUse = 1;
        // The parent process stays alive while this test runs, so the enumeration sees the claim
        // as held by a live process.
        claimed.ownerProcessId = static_cast<std::int32_t>(::getppid());
        claimed.userInstance = 1;
        // 4242 differs from the board's own serial, so keeping it shows the EEPROM was not read
        // again.
        setSerialNumber(claimed.deviceInfo, 4242);
    }
    // Log marks taken now confine the EEPROM checks to what the next enumeration sends.
    const std::size_t claimedMark = m_driver.device(1).requestLog().size();
    const std::size_t freeMark = m_driver.device(3).requestLog().size();

    ASSERT_TRUE(enumerateDriver());
    EXPECT_FALSE(touchesEeprom(m_driver.device(1).requestLog(), claimedMark));
    // A free board is read again, so the log would have shown the access.
    EXPECT_TRUE(touchesEeprom(m_driver.device(3).requestLog(), freeMark));

    ASSERT_EQ(slotsOf(path), slots);
    const CBoardInfo record = slot(slots[0]);
    EXPECT_EQ(serialNumberOf(record.deviceInfo), 4242);
    EXPECT_EQ(record.inUse, 1);
    EXPECT_EQ(record.ownerProcessId, static_cast<std::int32_t>(::getppid()));
}

TEST_F(DriverEnumerationTest, UnreadableSerialNumberIsMinusOne)
{
    // All EEPROM reads of board 3 fail from here on, so its serial cannot be read.
    m_driver.device(3).faults().failEepromReads(true);
    ASSERT_TRUE(enumerateDriver());
    const std::vector<int> slots = slotsOf(m_driver.devicePath(3));
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(serialNumberOf(slot(slots[0]).deviceInfo), -1);
    // The fault is per board: board 1 still reports its real serial.
    EXPECT_EQ(serialNumberOf(slot(slotsOf(m_driver.devicePath(1))[0]).deviceInfo),
              static_cast<std::int64_t>(m_driver.device(1).serialNumber()));
}

TEST_F(DriverEnumerationTest, BoardsThatLeaveAreRemoved)
{
    ASSERT_TRUE(enumerateDriver());
    EXPECT_EQ(list().GetListSize(), 10);
    // Once the sockets are gone, the enumeration finds no board and clears every slot.
    m_driver.stop(); // the server removes the sockets
    ASSERT_TRUE(enumerateDriver());
    EXPECT_EQ(list().GetListSize(), 0);
}

// ---------------------------------------------------------------------------------------------
// Boards in every state the bus shows: running, still in the loader, present but not openable

class MixedBoardsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Setup order: a temporary root, the runtime directory variable pointing at its "run"
        // subdirectory, the prepared directory, the three boards, then a server that is
        // initialised, given the boards and started.
        m_root = test::makeTempDirectory("qvapi-mixed");
        ASSERT_FALSE(m_root.empty());
        ::setenv("QVUSB_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
        std::string error;
        ASSERT_TRUE(m_directory.prepare({m_root + "/run", ""}, error)) << error;
        const std::vector<qvusb::EmulatedBoardChoice> choices = {
            qvusb::EmulatedBoardChoice(44, qvusb::EmulatedBoardKind::Loader),
            qvusb::EmulatedBoardChoice(52, qvusb::EmulatedBoardKind::Firmware),
            qvusb::EmulatedBoardChoice(31, qvusb::EmulatedBoardKind::Unopenable),
        };
        m_boards = std::make_unique<qvusb::EmulatedBoards>(m_directory.path(), choices);
        ASSERT_TRUE(m_boards->start(error, false)) << error;
        ASSERT_TRUE(m_server.initialise(error)) << error;
        ASSERT_TRUE(qvusb::serveEmulatedBoards(m_server.server(), *m_boards, error)) << error;
        m_server.start();
    }

    void TearDown() override
    {
        // Teardown stops the server before the boards are destroyed and the root is deleted.
        m_server.stop();
        m_boards.reset();
        std::filesystem::remove_all(m_root);
        StoreTest::TearDown();
    }

    qvusb::EmulatedBoard& board(std::size_t index) { return m_boards->boards()[index]; }

    std::string m_root;
    qvusb::RuntimeDirectory m_directory;
    std::unique_ptr<qvusb::EmulatedBoards> m_boards;
    // m_directory is declared before m_server, so it is built before the server that receives it.
    qvusb::ServerThread m_server{m_directory};
};

TEST_F(MixedBoardsTest, OnlyRunningBoardsAreListedAndUnopenableOnesFail)
{
    ASSERT_TRUE(enumerateDriverDevices(devices()));
    const auto boards = listedBoards();
    // Only the board running firmware, index 1 of type 52, is listed.
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(std::string(boards[0].path), board(1).devicePath);
    EXPECT_EQ(list().GetDeviceType(&boards[0]), QVSAUSB);

    // The loader is asked for its release and nothing else.
    for (const auto& request : board(0).device->requestLog())
        EXPECT_TRUE(request.request != 0x31 && request.request != 0x2F && request.request != 0x21)
            << "request 0x" << std::hex << int(request.request);

    // The board that could not be opened shows as a failed, unlisted slot.
    EXPECT_EQ(list().GetListSize(), 2);
    // Two occupied slots, the running board and the failed one, but only one is free.
    EXPECT_EQ(list().GetFreeSize(), 1);
    // The lock is held to the end of the test while the slots are walked.
    const CQVDevices::Lock lock(devices());
    int failed = 0;
    for (const CBoardInfo& slot : lock.store()->boardSlots) {
        if (!isOccupied(slot) || !slot.failed)
            continue;
        ++failed;
        // The third board, type 31 at location 1-3, is recorded by its instance id.
        EXPECT_STREQ(slot.devicePath, "USB\\VID_1D50&PID_8031\\1-3");
        // "QVKAUSB (Failed!)" is short enough to keep the whole suffix.
        EXPECT_STREQ(slot.deviceInfo.displayName, "QVKAUSB (Failed!)");
        EXPECT_EQ(slot.flags & kSlotListed, 0);
    }
    EXPECT_EQ(failed, 1);
}

} // namespace
