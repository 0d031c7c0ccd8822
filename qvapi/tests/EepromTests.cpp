/*
 * Exercises the board's EEPROM access against one emulated type-44 board: which offsets and
 * lengths the user and private areas accept, the close marker and Fletcher-16 check bytes kept in
 * the private image, location strings, and the lock file shared between processes. Each test opens
 * a CQVBoard through the fixture, then reads or writes the device's EEPROM directly with vendor
 * control transfers that bypass the library. Destroying a board is the close that sets the marker
 * and check bytes, so tests scope boards in blocks and reopen them to see what the next
 * construction restores.
 */
#include "EmulatedDriver.h"
#include "qvapi/Board.h"
#include "qvapi/EepromLock.h"
#include "qvapi/Fletcher16.h"
#include "qvapi/FpgaUpdate.h"
#include "qvapi/ModelTables.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qvapi;
using qvusb::emu::EmulatedDevice;

// Register words that differ from the defaults, so tests can tell whether a reopened board kept
// the saved settings or fell back to kRegisterDefaults.
constexpr std::uint32_t kCustomWords[kWrittenWordCount] = {0x12345001, 0x08064845 | 0x10, 27000000,  31000000,
                                                           7,          0x10000002,        0x10000003};

// Takes the first entry of the USB model row for the type's product id, or a zeroed record when no
// row matches.
_QVDEVICEINFO infoForType(std::uint16_t type)
{
    const ModelRow* row = findModel(kBusUsb, qvusb::qvUsbProductIdForType(type));
    return row ? row->entries[0] : _QVDEVICEINFO{};
}

class EepromTest : public ::testing::Test {
protected:
    // One emulated board of type 44, served at socket index 0.
    EepromTest() : m_driver({44}) {}

    // The store name carries the process id so concurrent test runs do not share a store. Zeroed
    // FPGA waits keep board construction fast, and TearDown restores the default timing.
    void SetUp() override
    {
        ::setenv("QVAPI_STORE_NAME", ("QVAPITEST_EEPROM_" + std::to_string(::getpid())).c_str(), 1);
        FpgaTiming fast;
        fast.settle = fast.dvbModeExtra = fast.strobe = std::chrono::milliseconds(0);
        FpgaUpdate::setTiming(fast);
        std::string error;
        ASSERT_TRUE(m_driver.start(error)) << error;
        m_path = m_driver.devicePath(0);
        m_info = infoForType(44);
    }

    void TearDown() override
    {
        m_driver.removeFiles();
        FpgaUpdate::setTiming(FpgaTiming{});
    }

    // The board gets pointers to m_params and m_info, and m_params points into m_path, so tests
    // must not let a board outlive the fixture. Tests may change m_info before calling open().
    std::unique_ptr<CQVBoard> open()
    {
        m_params = {m_path.c_str(), 0};
        return std::make_unique<CQVBoard>(&m_params, &m_info);
    }

    EmulatedDevice& device() { return m_driver.device(0); }

    // The EEPROM as the device holds it, read past the driver and the library.
    std::vector<std::uint8_t> rawRead(std::uint16_t address, std::size_t length)
    {
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t done = 0; done < length;) {
            const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(64, length - done));
            device().controlTransfer(qvusb::kVendorRequestOut, qvusb::kVendorSetEepromAddress,
                                     static_cast<std::uint16_t>(address + done), 0, nullptr, 0,
                                     std::chrono::milliseconds(1000));
            const auto result = device().controlTransfer(qvusb::kVendorRequestIn, qvusb::kVendorReadEeprom, 0, 0,
                                                         bytes.data() + done, piece, std::chrono::milliseconds(1000));
            EXPECT_EQ(result.transferred, piece);
            done += piece;
        }
        return bytes;
    }

    // Writes one byte by setting the EEPROM address and then sending a one-byte write, both
    // directly to the device.
    void rawWrite(std::uint16_t address, std::uint8_t value)
    {
        device().controlTransfer(qvusb::kVendorRequestOut, qvusb::kVendorSetEepromAddress, address, 0, nullptr, 0,
                                 std::chrono::milliseconds(1000));
        device().controlTransfer(qvusb::kVendorRequestOut, qvusb::kVendorWriteEeprom, 0, 0, &value, 1,
                                 std::chrono::milliseconds(1000));
    }

    // The private area as the device holds it, kEepromImageSize bytes long; the marker, check
    // bytes and fletcher16Valid checks all apply to this range.
    std::vector<std::uint8_t> privateImage() { return rawRead(kPrivateAreaStart, kEepromImageSize); }

    // Fills the first kWrittenWordCount registry words through a CQvRegisters view; the close
    // tests expect these words to come back on the next open.
    static void setWords(CQVBoard& board, const std::uint32_t (&words)[kWrittenWordCount])
    {
        CQvRegisters registers(&board);
        for (unsigned i = 0; i < kWrittenWordCount; ++i)
            registers.registry().words[i] = words[i];
    }

    static std::vector<std::uint32_t> writtenWords(CQVBoard& board)
    {
        CQvRegisters registers(&board);
        return {registers.registry().words, registers.registry().words + kWrittenWordCount};
    }

    // Counts every logged set-address, read and write EEPROM request, so a test can compare the
    // counts before and after a call to show that the call sent nothing to the device.
    std::size_t eepromRequests()
    {
        const auto log = device().requestLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const qvusb::emu::LoggedRequest& r) {
            return r.request == qvusb::kVendorSetEepromAddress || r.request == qvusb::kVendorReadEeprom ||
                   r.request == qvusb::kVendorWriteEeprom;
        }));
    }

    test::EmulatedDriver m_driver;
    std::string m_path;
    _QVDEVICEINFO m_info{};
    _SBoardOpenParams m_params{nullptr, -1};
};

// Vectors of kCustomWords and kRegisterDefaults, so writtenWords() results can be compared with
// them directly.
const std::vector<std::uint32_t> kCustom(std::begin(kCustomWords), std::end(kCustomWords));
const std::vector<std::uint32_t> kDefaults(std::begin(kRegisterDefaults), std::end(kRegisterDefaults));

// ---------------------------------------------------------------------------------------------
// Areas and guard

struct AreaCase {
    bool privateArea;
    std::uint16_t offset;
    std::uint32_t length;
    std::uint16_t guard;
    bool accepted;
};

class EepromAreaTest : public EepromTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(EepromAreaTest, AcceptsOnlyTransfersInsideTheArea)
{
    const AreaCase c = GetParam();
    auto board = open();
    // The buffer is capped at 512 bytes plus slack, so the 0xFFFFFFFF case does not allocate; a
    // refused call must not touch the buffer anyway.
    std::vector<std::uint8_t> buffer(std::min<std::uint32_t>(c.length, 512) + 16, 0);
    std::uint32_t length = c.length;
    const std::size_t before = eepromRequests();
    const BOOL read = c.privateArea ? board->GetPrivateEEpromData(buffer.data(), c.offset, &length, c.guard)
                                    : board->GetEEpromData(buffer.data(), c.offset, &length);
    // The cases put the user area at 32 bytes (31+1 passes, 31+2 fails) and the private area at
    // 363 bytes (362+1 and 0+363 pass, 0+364 fails). A private call is accepted only with
    // kPrivateEepromGuard as the guard.
    EXPECT_EQ(read != FALSE, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(length, c.length);
        // The same bytes written back leave the board as it was.
        const BOOL written = c.privateArea ? board->WritePrivateEEpromData(buffer.data(), c.offset, &length, c.guard)
                                           : board->WriteEEpromData(buffer.data(), c.offset, &length);
        EXPECT_TRUE(written);
    } else {
        const BOOL written = c.privateArea ? board->WritePrivateEEpromData(buffer.data(), c.offset, &length, c.guard)
                                           : board->WriteEEpromData(buffer.data(), c.offset, &length);
        EXPECT_FALSE(written);
        // A refused write must fail before any request, so the device's request count stays
        // unchanged.
        EXPECT_EQ(eepromRequests(), before) << "a refused call reached the device";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, EepromAreaTest,
    ::testing::Values(AreaCase{false, 0, 32, 0, true}, AreaCase{false, 0, 33, 0, false},
                      AreaCase{false, 31, 1, 0, true}, AreaCase{false, 31, 2, 0, false},
                      AreaCase{false, 0xFFFF, 1, 0, false}, AreaCase{false, 0, 0xFFFFFFFFu, 0, false},
                      AreaCase{true, 362, 1, kPrivateEepromGuard, true},
                      AreaCase{true, 362, 2, kPrivateEepromGuard, false},
                      AreaCase{true, 0, 363, kPrivateEepromGuard, true},
                      AreaCase{true, 0, 364, kPrivateEepromGuard, false},
                      AreaCase{true, 0, 1, static_cast<std::uint16_t>(kPrivateEepromGuard + 1), false},
                      AreaCase{true, 207, 2, 0, false}));

// Writes the same small offset range in both areas and then reads raw addresses, showing that user
// offset 5 lands at kUserAreaStart+5 and private offset 300 at kPrivateAreaStart+300.
TEST_F(EepromTest, UserAndPrivateAreasAreSeparateAddresses)
{
    auto board = open();
    const std::uint8_t user[3] = {0xA1, 0xA2, 0xA3};
    std::uint32_t length = sizeof(user);
    ASSERT_TRUE(board->WriteEEpromData(user, 5, &length));
    const std::uint8_t secret[2] = {0x5A, 0x5B};
    length = sizeof(secret);
    ASSERT_TRUE(board->WritePrivateEEpromData(secret, 300, &length, kPrivateEepromGuard));
    board.reset();
    EXPECT_EQ(rawRead(kUserAreaStart + 5, 3), std::vector<std::uint8_t>(user, user + 3));
    EXPECT_EQ(rawRead(kPrivateAreaStart + 300, 2), std::vector<std::uint8_t>(secret, secret + 2));
}

// ---------------------------------------------------------------------------------------------
// Checksum and close marker

TEST_F(EepromTest, CleanCloseLeavesMarkerAndValidChecksum)
{
    {
        auto board = open();
        // While a board is open, the marker byte holds 255; after a clean close it holds 1.
        EXPECT_EQ(privateImage()[kEepromCloseMarkerOffset], 255) << "an open board is marked open";
        const std::uint8_t data[4] = {9, 8, 7, 6};
        std::uint32_t length = sizeof(data);
        ASSERT_TRUE(board->WritePrivateEEpromData(data, 100, &length, kPrivateEepromGuard));
    }
    const std::vector<std::uint8_t> image = privateImage();
    EXPECT_EQ(image[kEepromCloseMarkerOffset], 1);
    EXPECT_TRUE(fletcher16Valid(image));
    EXPECT_EQ(image[100], 9);
}

// Flipping one private byte after a clean close breaks the checksum, so the next construction
// treats the image as damaged and resets the registers to their defaults.
TEST_F(EepromTest, DamagedAfterCleanCloseRestoresDefaultsAndRewritesSavedWords)
{
    {
        auto board = open();
        setWords(*board, kCustomWords);
    }
    // XOR with 0x5A always changes the byte, so the stored check bytes no longer match the image.
    rawWrite(kPrivateAreaStart + 50, static_cast<std::uint8_t>(privateImage()[50] ^ 0x5A));
    {
        auto board = open();
        EXPECT_EQ(writtenWords(*board), kDefaults);
        // The saved block holds the defaults again, under its validity word.
        const std::vector<std::uint8_t> saved = rawRead(kPrivateAreaStart + kEepromSavedRegistersOffset, 2 + 28);
        EXPECT_EQ(saved[0] | (saved[1] << 8), kEepromSavedRegistersValid);
        std::uint32_t word0 = 0;
        std::memcpy(&word0, saved.data() + 2, 4);
        EXPECT_EQ(word0, kRegisterDefaults[0]);
    }
}

// Putting the marker back to 255 makes the image look as if the board was never closed. The test
// expects a bad checksum to be ignored in that state, so the custom words survive.
TEST_F(EepromTest, BoardLeftOpenKeepsSettingsDespiteBadChecksum)
{
    {
        auto board = open();
        setWords(*board, kCustomWords);
    }
    rawWrite(kPrivateAreaStart + kEepromCloseMarkerOffset, 255);
    rawWrite(kPrivateAreaStart + 50, static_cast<std::uint8_t>(privateImage()[50] ^ 0x5A));
    ASSERT_FALSE(fletcher16Valid(privateImage()));
    auto board = open();
    EXPECT_EQ(writtenWords(*board), kCustom);
}

// EEPROM reads fail only while the board is being constructed, so that board never knows the image
// contents. At close it must neither mark the image clean nor rewrite the check bytes.
TEST_F(EepromTest, ReadFailureAtConstructionWritesNoChecksumAtClose)
{
    {
        auto board = open();
    }
    const std::vector<std::uint8_t> before = privateImage();
    ASSERT_EQ(before[kEepromCloseMarkerOffset], 1);
    device().faults().failEepromReads(true);
    {
        auto board = open();
        device().faults().failEepromReads(false);
        setWords(*board, kCustomWords);
    }
    const std::vector<std::uint8_t> after = privateImage();
    // The marker stays at 255 and both check bytes keep their previous values.
    EXPECT_EQ(after[kEepromCloseMarkerOffset], 255) << "closed as clean over bytes it never read";
    EXPECT_EQ(after[kEepromCheckByteOffset], before[kEepromCheckByteOffset]);
    EXPECT_EQ(after[kEepromCheckByteOffset + 1], before[kEepromCheckByteOffset + 1]);
    // Not clean, so the next start keeps what was saved.
    auto board = open();
    EXPECT_EQ(writtenWords(*board), kCustom);
}

// One stalled write-EEPROM request makes this private write at offset 60 fail. That failure is
// expected to leave the marker at 255 when the board closes.
TEST_F(EepromTest, FailedPrivateWriteWritesNoChecksumAtClose)
{
    {
        auto board = open();
        device().faults().injectControlFault(qvusb::kVendorWriteEeprom, qvusb::UsbResult::Stall, 1);
        const std::uint8_t data = 0x42;
        std::uint32_t length = 1;
        EXPECT_FALSE(board->WritePrivateEEpromData(&data, 60, &length, kPrivateEepromGuard));
    }
    EXPECT_EQ(privateImage()[kEepromCloseMarkerOffset], 255);
}

// The same stall at private offset 300 is expected not to spoil the close: the marker is 1 and the
// checksum is valid.
TEST_F(EepromTest, FailedWriteOutsideTheCopyStillClosesCleanly)
{
    {
        auto board = open();
        device().faults().injectControlFault(qvusb::kVendorWriteEeprom, qvusb::UsbResult::Stall, 1);
        const std::uint8_t data = 0x42;
        std::uint32_t length = 1;
        EXPECT_FALSE(board->WritePrivateEEpromData(&data, 300, &length, kPrivateEepromGuard));
    }
    const std::vector<std::uint8_t> image = privateImage();
    EXPECT_EQ(image[kEepromCloseMarkerOffset], 1);
    EXPECT_TRUE(fletcher16Valid(image));
}

// stop() keeps the driver's directories, so the EEPROM image written at close is still there after
// start(), and the next open keeps the custom words.
TEST_F(EepromTest, ChecksumSurvivesDriverRestart)
{
    {
        auto board = open();
        setWords(*board, kCustomWords);
    }
    m_driver.stop();
    std::string error;
    ASSERT_TRUE(m_driver.start(error)) << error;
    const std::vector<std::uint8_t> image = privateImage();
    ASSERT_EQ(image[kEepromCloseMarkerOffset], 1);
    ASSERT_TRUE(fletcher16Valid(image));
    auto board = open();
    EXPECT_EQ(writtenWords(*board), kCustom);
}

// ---------------------------------------------------------------------------------------------
// Location

struct LocationCase {
    std::uint8_t bus;
    std::uint32_t capacity;
    const char* text;
    std::uint32_t length;
};

class LocationStringTest : public EepromTest, public ::testing::WithParamInterface<LocationCase> {};

// The buffer holds capacity+8 '#' bytes, so a write past the capacity shows as a changed
// buffer[capacity]. The returned length counts the terminator.
TEST_P(LocationStringTest, CutsToTheCapacity)
{
    const LocationCase c = GetParam();
    m_info.bus = c.bus;
    m_info.location = c.bus == kBusUsb ? _QVDEVICELOCATION{3, 0, 0, 2} : _QVDEVICELOCATION{4, 5, 1, 0};
    auto board = open();
    std::vector<char> buffer(c.capacity + 8, '#');
    std::uint32_t length = c.capacity;
    EXPECT_TRUE(board->GetDeviceLocationString(buffer.data(), &length));
    EXPECT_STREQ(buffer.data(), c.text);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(buffer[c.capacity], '#') << "written past the capacity";
}

// For example, USB location {3,0,0,2} formats as "Hub 2, Port 3", which is 13 characters, so
// length 14. With capacity 13 the result is cut to 12 characters plus the NUL. The PCI location
// {4,5,1,0} gives "Slot 4,5,1", with length 11.
INSTANTIATE_TEST_SUITE_P(Texts, LocationStringTest,
                         ::testing::Values(LocationCase{kBusUsb, 30, "Hub 2, Port 3", 14},
                                           LocationCase{kBusUsb, 14, "Hub 2, Port 3", 14},
                                           LocationCase{kBusUsb, 13, "Hub 2, Port ", 13},
                                           LocationCase{kBusUsb, 1, "", 1}, LocationCase{kBusPci, 30, "Slot 4,5,1", 11},
                                           LocationCase{kBusPci, 5, "Slot", 5}));

// A capacity of zero or a null length pointer is refused, and the buffer is left untouched.
TEST_F(EepromTest, LocationStringNeedsRoom)
{
    auto board = open();
    char buffer[4] = {'#', '#', '#', '#'};
    std::uint32_t length = 0;
    EXPECT_FALSE(board->GetDeviceLocationString(buffer, &length));
    EXPECT_EQ(buffer[0], '#');
    EXPECT_FALSE(board->GetDeviceLocationString(buffer, nullptr));
}

// m_info starts as the USB model entry, so the record call fails until the bus is switched to PCI.
// All four location fields then come back as set.
TEST_F(EepromTest, DeviceLocationRecordOnlyForPci)
{
    m_info.location = {4, 5, 1, 9};
    {
        auto board = open();
        _QVDEVICELOCATION where{};
        EXPECT_FALSE(board->GetDeviceLocation(&where));
    }
    m_info.bus = kBusPci;
    auto board = open();
    _QVDEVICELOCATION where{};
    ASSERT_TRUE(board->GetDeviceLocation(&where));
    EXPECT_EQ(where.portOrBus, 4);
    EXPECT_EQ(where.pciDevice, 5);
    EXPECT_EQ(where.pciFunction, 1);
    EXPECT_EQ(where.hostController, 9);
}

// ---------------------------------------------------------------------------------------------
// Lock between processes

TEST_F(EepromTest, LockFileLivesBesideTheSocketAndExcludesOthers)
{
    // The lock file sits in the driver's runtime directory and is named after the socket name
    // derived from the device path.
    const std::string lockFile = EepromLock::lockFileFor(m_path);
    EXPECT_EQ(lockFile, m_driver.runtimeDirectory() + "/" + qvusb::qvSocketNameForPath(m_path) + ".eeprom-lock");
    {
        EepromLock lock(m_path);
        ASSERT_TRUE(lock.held());
        ASSERT_TRUE(lock.acquired());
        struct stat info {};
        ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0660u);
        // Another open file description stands for another process.
        const int other = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // flock locks belong to the open file description, so a second ::open in this process
        // conflicts with the held lock just as another process would.
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        ::close(other);
    }
    // Once the EepromLock is destroyed the lock is released, and a non-blocking exclusive flock
    // succeeds.
    const int other = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// The runtime directory is pointed at a path that does not exist, so the lock file cannot be
// created. The lock then reports held() false but acquired() true, and EEPROM transfers go ahead
// unlocked.
TEST_F(EepromTest, WithoutLockFileTransfersStillRun)
{
    auto board = open();
    const std::string runtime = m_driver.runtimeDirectory();
    ::setenv("QVUSB_RUNTIME_DIR", (runtime + "/missing").c_str(), 1);
    {
        EepromLock lock(m_path);
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(lock.acquired());
    }
    // The board's channel is already connected; only the lock file is out of reach.
    std::uint8_t bytes[8] = {};
    std::uint32_t length = sizeof(bytes);
    EXPECT_TRUE(board->GetPrivateEEpromData(bytes, 0, &length, kPrivateEepromGuard));
    ::setenv("QVUSB_RUNTIME_DIR", runtime.c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Fletcher-16

TEST(Fletcher16Test, KnownVectors)
{
    // Fletcher-16 values for short ASCII strings, plus an empty input, which must give zero.
    struct Vector {
        const char* text;
        std::uint16_t value;
    };
    for (const Vector& v :
         {Vector{"abcde", 0xC8F0}, Vector{"abcdef", 0x2057}, Vector{"abcdefgh", 0x0627}, Vector{"", 0x0000}}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.text);
        EXPECT_EQ(fletcher16({bytes, std::strlen(v.text)}).value(), v.value) << v.text;
    }
}

// For each block, appending fletcher16CheckBytes must make the whole block valid. The blocks are:
// empty, a single byte, mixed bytes, 218 bytes of 0xFF, 218 zero bytes, and a 218-byte ramp.
TEST(Fletcher16Test, CheckBytesZeroTheSums)
{
    std::vector<std::vector<std::uint8_t>> blocks = {
        {}, {0x01}, {0xFE, 0xFF, 0x00}, std::vector<std::uint8_t>(218, 0xFF), std::vector<std::uint8_t>(218, 0x00)};
    std::vector<std::uint8_t> ramp(218);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint8_t>(i * 37 + 11);
    blocks.push_back(ramp);
    for (std::vector<std::uint8_t> block : blocks) {
        const auto check = fletcher16CheckBytes(block);
        block.insert(block.end(), check.begin(), check.end());
        EXPECT_TRUE(fletcher16Valid(block));
        // Any single changed byte (other than by a multiple of 255) shows.
        block[0] = block[0] == 0x01 ? 0x02 : 0x01;
        EXPECT_FALSE(fletcher16Valid(block));
    }
}

} // namespace
