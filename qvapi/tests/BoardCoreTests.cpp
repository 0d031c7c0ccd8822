// The board core against an emulated board behind the in-process driver: register transfers and
// their failures, the cached record, PID table, counters, input bitrate, play and record data,
// versions and identity.

#include "EmulatedDriver.h"
#include "TsGenerator.h"
#include "qvapi/Board.h"
#include "qvapi/Device.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <qvusb/QvUsbProtocol.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qvapi::test::EmulatedDriver;

// Set in the play or record configuration word before the tests expect the emulated device to
// drain play data or deliver record data.
constexpr std::uint32_t kRunningBit = 1u << 31;
// 395803 bytes per interval of 2700000: 395803 × 8 × 27000000 / 2700000 = 31664240 bit/s, the rate
// the emulated input reports.
constexpr std::uint64_t kEmulatedInputBitrate = 31664240;
// Whole bulk packets of 512 bytes, so the driver sends all of a block at once.
constexpr std::size_t kPlayBlockBytes = 188 * 512;

// Takes the pending error text, so that no case sees another's.
std::string takeLastError(CQVBoard& board)
{
    const char* text = board.GetLastErrorString();
    return text ? std::string(text) : std::string("<none>");
}

std::size_t countRequests(qvusb::emu::EmulatedDevice& device, std::uint8_t request, int value = -1)
{
    // Counts logged control requests with the given request code; a negative value matches any
    // value field.
    const auto log = device.requestLog();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const qvusb::emu::LoggedRequest& r) {
        return r.request == request && (value < 0 || r.value == value);
    }));
}

class BoardCoreTest : public ::testing::Test {
protected:
    // The store name carries the process id, so test processes running at once get separate shared
    // stores. The board is built only after configureFpga, because a board found unconfigured
    // starts disabled.
    void SetUp() override
    {
        ::setenv("QVAPI_STORE_NAME", ("QVAPITEST_BOARD_" + std::to_string(::getpid())).c_str(), 1);
        m_driver = std::make_unique<EmulatedDriver>(
            std::vector<std::uint16_t>{44},
            qvusb::DriverConfig{std::chrono::milliseconds(2000), std::chrono::milliseconds(100)});
        std::string error;
        ASSERT_TRUE(m_driver->start(error)) << error;
        configureFpga();
        m_path = m_driver->devicePath(0);
        // The open parameters point into m_path's buffer, so m_path must stay unchanged while the
        // board lives.
        m_params = {m_path.c_str(), 0};
        m_info.deviceType = QVMAUSB;
        m_info.bus = qvapi::kBusUsb;
        m_info.release = 2;
        m_info.terrestrial = 1;
        std::strncpy(m_info.displayName, "QVMAUSB DVB-T/H", kDeviceNameLength);
        // Stored in the device info here and read back by GetSerialNumber in the identity test.
        qvapi::setSerialNumber(m_info, 4711);
        m_board = std::make_unique<CQVBoard>(&m_params, &m_info);
        // Clears any text the construction left, so each case starts with none pending.
        takeLastError(*m_board);
    }

    void TearDown() override
    {
        if (m_board)
            takeLastError(*m_board);
        // The board is released while the driver still runs; stopping the driver and removing its
        // files come after.
        m_board.reset();
        m_driver->stop();
        m_driver->removeFiles();
    }

    // The emulated board starts with its FPGA empty; booting it from flash configures it.
    void configureFpga()
    {
        // Uses its own CDevice, since the board does not exist yet when this runs.
        CDevice device;
        device.Open(m_driver->devicePath(0).c_str());
        const std::uint8_t boot = 1;
        std::uint32_t none = 0;
        ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_FPGA_CONTROL, &boot, 1, nullptr, &none));
    }

    qvusb::emu::EmulatedDevice& device() { return m_driver->device(0); }
    CQVBoard& board() { return *m_board; }

    std::uint32_t word(unsigned index)
    {
        // CQvRegisters gives access to the board's cached record; reading a word here does not
        // touch the device.
        CQvRegisters registers(m_board.get());
        return registers.registry().words[index];
    }

    void setWord(unsigned index, std::uint32_t value)
    {
        CQvRegisters registers(m_board.get());
        // Edits only the cached record. The device sees the word only after UpdateRegisters or
        // another write.
        registers.registry().words[index] = value;
    }

    std::vector<std::uint32_t> fifoStatus()
    {
        // Filled with 0xFFFFFFFF so that a word the call leaves unwritten stands out; 24 bytes are
        // the six words.
        std::vector<std::uint32_t> status(6, 0xFFFFFFFF);
        std::uint32_t length = 0;
        EXPECT_TRUE(board().GetFifoStatus(status.data(), 24, &length));
        EXPECT_EQ(length, 24u);
        return status;
    }

    std::unique_ptr<EmulatedDriver> m_driver;
    std::string m_path;
    _SBoardOpenParams m_params{};
    _QVDEVICEINFO m_info{};
    std::unique_ptr<CQVBoard> m_board;
};

// ---------------------------------------------------------------------------------------------
// Construction and identity

TEST_F(BoardCoreTest, ConstructionEnablesAConfiguredBoardAndWritesItsRecord)
{
    // Right after construction, every word the board writes matches between the device and the
    // cache.
    EXPECT_TRUE(board().GetDeviceEnable());
    for (unsigned i = 0; i < qvapi::kWrittenWordCount; ++i)
        EXPECT_EQ(device().registerWord(i), word(i)) << "word " << i;
    // The record was read back after the write.
    EXPECT_EQ(word(qvapi::kWordAudioChans), 15u);
    // The low half of the PID table word is the capacity; the high half, the entry count, is
    // checked in the PID table tests.
    EXPECT_EQ(word(qvapi::kWordPidTableSize) & 0xFFFF, 64u);
}

TEST_F(BoardCoreTest, UnconfiguredUsbBoardStartsDisabled)
{
    // Restarting the driver brings the emulated board back with its FPGA empty. configureFpga is
    // not called again, so the new board comes up disabled and refuses to play.
    m_board.reset();
    m_driver->stop();
    std::string error;
    ASSERT_TRUE(m_driver->start(error)) << error;
    CQVBoard fresh(&m_params, &m_info);
    EXPECT_FALSE(fresh.GetDeviceEnable());
    EXPECT_FALSE(fresh.StartPlaying());
    takeLastError(fresh);
}

TEST_F(BoardCoreTest, IdentityComesFromTheDeviceInfo)
{
    // The board returns the device info it was built from, byte for byte. id is preset to 99 so
    // the call is seen writing 0.
    _QVDEVICEINFO info{};
    ASSERT_TRUE(board().GetDeviceInfo(&info));
    EXPECT_EQ(std::memcmp(&info, &m_info, sizeof(info)), 0);
    std::uint32_t id = 99;
    EXPECT_TRUE(board().GetBoardId(&id));
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(board().IsUsbDevice());
    EXPECT_FALSE(board().IsPciDevice());
    EXPECT_TRUE(board().IsUsbDeviceHighSpeed());
    // The release set in SetUp.
    EXPECT_EQ(board().GetBcdDevice(), 2);
    EXPECT_EQ(board().GetDeviceType(), QVMAUSB);
    EXPECT_EQ(board().GetSerialNumber(), 4711);
    EXPECT_EQ(board().devicePath(), m_path);
}

TEST_F(BoardCoreTest, FriendlyNameIsCutToTheBuffer)
{
    struct Case {
        std::uint32_t capacity;
        const char* text;
        std::uint32_t length;
    };
    // "QVMAUSB DVB-T/H" has 15 characters.
    const Case cases[] = {
        {64, "QVMAUSB DVB-T/H", 15}, {16, "QVMAUSB DVB-T/H", 15}, {15, "QVMAUSB DVB-T/", 15}, {4, "QVM", 4}, {1, "", 1},
    };
    // When the name fits, the length is its 15 characters. When it is cut, capacity - 1 characters
    // and the terminator are written and the length equals the capacity; for example, 15 gives
    // "QVMAUSB DVB-T/" and 15. The buffer is 8 bytes longer and filled with '#', so a write past
    // the capacity shows at buffer[capacity].
    for (const Case& c : cases) {
        std::vector<char> buffer(c.capacity + 8, '#');
        std::uint32_t length = c.capacity;
        board().GetFriendlyName(buffer.data(), &length);
        EXPECT_STREQ(buffer.data(), c.text) << c.capacity;
        EXPECT_EQ(length, c.length) << c.capacity;
        EXPECT_EQ(buffer[c.capacity], '#') << "wrote past the buffer at " << c.capacity;
    }
}

TEST_F(BoardCoreTest, ReferenceCountNeverDropsBelowOne)
{
    // The fixture's board starts at one reference. A Release at one stays at one instead of going
    // to zero, and the next AddRef counts on from there.
    EXPECT_EQ(board().AddRef(), 2);
    EXPECT_EQ(board().AddRef(), 3);
    EXPECT_EQ(board().Release(), 2);
    EXPECT_EQ(board().Release(), 1);
    EXPECT_EQ(board().Release(), 1);
    EXPECT_EQ(board().AddRef(), 2);
}

TEST_F(BoardCoreTest, VersionsOfLibraryAndDriver)
{
    // The version and location results are heap objects that the test frees. The reserved words
    // must be zero.
    std::unique_ptr<_QVVERSIONINFO> api(board().GetAPIVersion());
    EXPECT_EQ(api->version[0], 5);
    EXPECT_EQ(api->version[1], 14);
    EXPECT_EQ(api->version[2], 0);
    EXPECT_EQ(api->version[3], 0);
    EXPECT_EQ(api->reserved[0] | api->reserved[1] | api->reserved[2], 0u);

    std::unique_ptr<_QVVERSIONINFO> driver(board().GetDriverVersion());
    EXPECT_EQ(driver->version[0], 4);
    EXPECT_EQ(driver->version[1], 5);
    EXPECT_EQ(driver->version[2], 0);
    EXPECT_EQ(driver->version[3], 0);
    EXPECT_EQ(driver->reserved[0] | driver->reserved[1] | driver->reserved[2], 0u);

    // The location is an absolute path, beginning with '/', that names libqvapi.so.
    std::unique_ptr<char[]> location(board().GetAPIFileLocation());
    EXPECT_NE(std::string(location.get()).find("libqvapi.so"), std::string::npos) << location.get();
    EXPECT_EQ(location[0], '/');
}

TEST_F(BoardCoreTest, DriverVersionOfAGoneDriverKeepsTheMarker)
{
    // With the driver stopped the version cannot be read; the first field comes back as 255 and
    // the rest as zero.
    m_driver->stop();
    std::unique_ptr<_QVVERSIONINFO> driver(board().GetDriverVersion());
    EXPECT_EQ(driver->version[0], 255);
    EXPECT_EQ(driver->version[1], 0);
    EXPECT_EQ(driver->version[2], 0);
    EXPECT_EQ(driver->version[3], 0);
}

TEST_F(BoardCoreTest, ErrorTextIsReturnedOnceAndCutToItsBuffer)
{
    // Only the latest text is kept, and taking it leaves nothing pending, so the second call
    // returns null.
    CQVBoard::SetErrorMessage("first");
    CQVBoard::SetErrorMessage("second");
    EXPECT_EQ(takeLastError(board()), "second");
    EXPECT_EQ(board().GetLastErrorString(), nullptr);

    const std::string longText(400, 'x');
    CQVBoard::SetErrorMessage(longText.c_str());
    // A 400-character text comes back cut to 259 characters, and again nothing is left after it is
    // taken.
    EXPECT_EQ(takeLastError(board()), std::string(259, 'x'));
    EXPECT_EQ(board().GetLastErrorString(), nullptr);
}

TEST_F(BoardCoreTest, ErrorTextHandedOutStaysWhileAnotherIsSet)
{
    // The pointer handed out stays valid and unchanged while another thread sets a new text, which
    // becomes the next one returned.
    CQVBoard::SetErrorMessage("shown");
    const char* shown = board().GetLastErrorString();
    ASSERT_NE(shown, nullptr);
    std::thread other([] { CQVBoard::SetErrorMessage("later"); });
    other.join();
    EXPECT_STREQ(shown, "shown");
    EXPECT_EQ(takeLastError(board()), "later");
}

// ---------------------------------------------------------------------------------------------
// Register transfers

struct RegisterFault {
    const char* name;
    bool write;
    void (*inject)(qvusb::emu::EmulatedDevice&);
    const char* text; // nullptr: the failure disables without a text
};

class RegisterFaultTest : public BoardCoreTest, public ::testing::WithParamInterface<RegisterFault> {};

TEST_P(RegisterFaultTest, FailureDisablesTheDeviceAndSetsItsText)
{
    // Each parameter injects one failure into a four-byte write or read at byte offset 8 and names
    // the text expected afterwards.
    const RegisterFault& fault = GetParam();
    fault.inject(device());
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    const BOOL result = fault.write ? board().SetFpgaRegs(bytes, 8, 4) : board().GetFpgaRegs(bytes, 8, 4);
    EXPECT_FALSE(result);
    EXPECT_FALSE(board().GetDeviceEnable());
    EXPECT_EQ(takeLastError(board()), fault.text ? fault.text : "<none>");

    // Disabled now: further transfers fail at once and say nothing new.
    EXPECT_FALSE(board().SetFpgaRegs(bytes, 8, 4));
    EXPECT_FALSE(board().GetFpgaRegs(bytes, 8, 4));
    EXPECT_EQ(board().GetLastErrorString(), nullptr);
}

// Stalls of the transfer and of the access-state check each have their own text, and refused
// writes and reads a shorter one. A stalled read transfer and a refused address disable the board
// without a text.
const RegisterFault kRegisterFaults[] = {
    {"WriteTransfer", true, [](auto& d) { d.faults().injectControlFault(qvusb::kVendorWriteFpgaRegs, qvusb::UsbResult::Stall); },
     "Error writing FPGA register."},
    {"WriteCheckTransfer", true,
     [](auto& d) { d.faults().injectControlFault(qvusb::kVendorGetFpgaAccessState, qvusb::UsbResult::Stall); },
     "Error check writing FPGA register"},
    {"WriteRefused", true, [](auto& d) { d.faults().failRegisterWrites(true); }, "Error writing FPGA"},
    {"ReadTransfer", false, [](auto& d) { d.faults().injectControlFault(qvusb::kVendorReadFpgaRegs, qvusb::UsbResult::Stall); },
     nullptr},
    {"ReadCheckTransfer", false,
     [](auto& d) { d.faults().injectControlFault(qvusb::kVendorGetFpgaAccessState, qvusb::UsbResult::Stall); },
     "Error check reading FPGA register"},
    {"ReadRefused", false, [](auto& d) { d.faults().failRegisterReads(true); }, "Error reading FPGA"},
    {"WriteAddress", true, [](auto& d) { d.faults().refuseFpgaAddress(true); }, nullptr},
    {"ReadAddress", false, [](auto& d) { d.faults().refuseFpgaAddress(true); }, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Injected, RegisterFaultTest, ::testing::ValuesIn(kRegisterFaults),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(BoardCoreTest, FirstFailureKeepsItsTextUntilRead)
{
    std::uint8_t bytes[4] = {};
    // The write stall disables the board and sets its text. The later read fails on the disabled
    // board, and the text taken at the end is still the write's.
    device().faults().injectControlFault(qvusb::kVendorWriteFpgaRegs, qvusb::UsbResult::Stall);
    EXPECT_FALSE(board().SetFpgaRegs(bytes, 0, 4));
    device().faults().failRegisterReads(true);
    board().SetDeviceEnable(FALSE);
    EXPECT_FALSE(board().GetFpgaRegs(bytes, 0, 4));
    EXPECT_EQ(takeLastError(board()), "Error writing FPGA register.");
}

TEST_F(BoardCoreTest, RegisterTransfersWorkAgainOnceReenabled)
{
    // With the fault lifted, SetDeviceEnable(TRUE) brings transfers back. Byte offset 8 is word 2,
    // which reads 0x44332211 from the little-endian bytes.
    device().faults().failRegisterWrites(true);
    const std::uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_FALSE(board().SetFpgaRegs(bytes, 8, 4));
    EXPECT_EQ(takeLastError(board()), "Error writing FPGA");
    device().faults().failRegisterWrites(false);
    board().SetDeviceEnable(TRUE);
    EXPECT_TRUE(board().SetFpgaRegs(bytes, 8, 4));
    EXPECT_EQ(device().registerWord(2), 0x44332211u);
    std::uint8_t back[4] = {};
    EXPECT_TRUE(board().GetFpgaRegs(back, 8, 4));
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
    EXPECT_EQ(board().GetLastErrorString(), nullptr);
}

TEST_F(BoardCoreTest, UpdateRegistersWritesOnlyWhatChanged)
{
    // Two updates without a change send no write. One changed word costs a single write request,
    // and UpdateRegisters(TRUE) sends one even with nothing changed.
    const std::size_t before = countRequests(device(), qvusb::kVendorWriteFpgaRegs);
    board().UpdateRegisters(FALSE);
    board().UpdateRegisters(FALSE);
    EXPECT_EQ(countRequests(device(), qvusb::kVendorWriteFpgaRegs), before);

    setWord(qvapi::kWordOutputBitrate, 27000000);
    board().UpdateRegisters(FALSE);
    EXPECT_EQ(countRequests(device(), qvusb::kVendorWriteFpgaRegs), before + 1);
    EXPECT_EQ(device().registerWord(qvapi::kWordOutputBitrate), 27000000u);
    board().UpdateRegisters(FALSE);
    EXPECT_EQ(countRequests(device(), qvusb::kVendorWriteFpgaRegs), before + 1);

    // Words beyond 6 are not written, so a change there is no change.
    setWord(qvapi::kWordStatusError, 0x1234);
    board().UpdateRegisters(FALSE);
    EXPECT_EQ(countRequests(device(), qvusb::kVendorWriteFpgaRegs), before + 1);

    board().UpdateRegisters(TRUE);
    EXPECT_EQ(countRequests(device(), qvusb::kVendorWriteFpgaRegs), before + 2);
}

TEST_F(BoardCoreTest, UpdateAfterAFailedWriteSendsTheWordsAgain)
{
    // The failed write leaves the device word as it was and disables the board.
    device().faults().failRegisterWrites(true);
    setWord(qvapi::kWordOutputBitrate, 12345678);
    board().UpdateRegisters(FALSE);
    EXPECT_FALSE(board().GetDeviceEnable());
    EXPECT_EQ(takeLastError(board()), "Error writing FPGA");
    EXPECT_NE(device().registerWord(qvapi::kWordOutputBitrate), 12345678u);

    // Reprogramming re-enables the board; the record did not change since, yet it is written.
    device().faults().failRegisterWrites(false);
    board().SetDeviceEnable(TRUE);
    board().UpdateRegisters(FALSE);
    EXPECT_EQ(device().registerWord(qvapi::kWordOutputBitrate), 12345678u);
    EXPECT_TRUE(board().GetDeviceEnable());
}

TEST_F(BoardCoreTest, GetRegistersReadsTheWholeFile)
{
    // Injected counts show up in the data and sync error words after a full read of words 0 to 15.
    device().injectInputErrors(3, 4);
    board().GetRegisters();
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(word(i), device().registerWord(i)) << "word " << i;
    EXPECT_EQ(word(qvapi::kWordDataErrors), 3u);
    EXPECT_EQ(word(qvapi::kWordSyncErrors), 4u);

    // A failed read leaves the record as it was.
    setWord(qvapi::kWordDataErrors, 77);
    device().faults().failRegisterReads(true);
    board().GetRegisters();
    EXPECT_EQ(word(qvapi::kWordDataErrors), 77u);
    EXPECT_EQ(takeLastError(board()), "Error reading FPGA");
}

// An edit made in the record under its lock and written later (the lock let go in between) is not
// undone by a read of another thread in between; the words nobody edited come from the device.
TEST_F(BoardCoreTest, GetRegistersKeepsAnEditWaitingForItsWrite)
{
    board().GetRegisters();
    // Flips bit 2 of the play configuration in the cache only, so the edit is still waiting for
    // its write when the next read runs.
    const std::uint32_t playConfig = word(qvapi::kWordPlayConfig) ^ (1u << 2);
    setWord(qvapi::kWordPlayConfig, playConfig);
    device().injectInputErrors(5, 6);
    board().GetRegisters();
    EXPECT_EQ(word(qvapi::kWordPlayConfig), playConfig);
    EXPECT_EQ(word(qvapi::kWordDataErrors), 5u);
    EXPECT_EQ(word(qvapi::kWordOutputBitrate), device().registerWord(qvapi::kWordOutputBitrate));

    board().UpdateRegisters(FALSE);
    EXPECT_EQ(device().registerWord(qvapi::kWordPlayConfig), playConfig);
    // Written, the word is the device's again: the next read takes what the device holds.
    const std::uint32_t changed = playConfig | (1u << 3);
    // The word goes out as little-endian bytes at byte offset 4 × index, straight to the device
    // rather than through the cached record.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(changed), static_cast<std::uint8_t>(changed >> 8),
                                   static_cast<std::uint8_t>(changed >> 16), static_cast<std::uint8_t>(changed >> 24)};
    ASSERT_TRUE(board().SetFpgaRegs(bytes, 4 * qvapi::kWordPlayConfig, sizeof(bytes)));
    board().GetRegisters();
    EXPECT_EQ(word(qvapi::kWordPlayConfig), playConfig | (1u << 3));
}

TEST_F(BoardCoreTest, PingAndActivityFollowTheCachedRecord)
{
    {
        // SetDefaults fills the cached record with the defaults, for which Ping and both activity
        // checks are false. Bit 28 in the play word turns on Ping and play activity; in the record
        // word it turns on record activity.
        CQvRegisters registers(m_board.get());
        registers.SetDefaults();
        EXPECT_TRUE(registers.CheckDefaults());
    }
    EXPECT_FALSE(board().Ping());
    EXPECT_FALSE(board().IsPlayActive());
    EXPECT_FALSE(board().IsRecordActive());
    setWord(qvapi::kWordPlayConfig, qvapi::kRegisterDefaults[1] | (1u << 28));
    EXPECT_TRUE(board().Ping());
    EXPECT_TRUE(board().IsPlayActive());
    EXPECT_FALSE(board().IsRecordActive());
    setWord(qvapi::kWordRecordConfig, qvapi::kRegisterDefaults[0] | (1u << 28));
    EXPECT_TRUE(board().IsRecordActive());
}

TEST_F(BoardCoreTest, RecordResetKeepsOnlyTheAudioChannels)
{
    CQvRegisters registers(m_board.get());
    QVREGISTRY& record = registers;
    // Every word is filled with 0xAB first, so Reset is seen clearing each word except the audio
    // channel word, which it sets to 15. The result no longer passes CheckDefaults.
    std::memset(record.words, 0xAB, sizeof(record.words));
    registers.Reset();
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(record.words[i], i == qvapi::kWordAudioChans ? 15u : 0u) << i;
    EXPECT_FALSE(registers.CheckDefaults());
}

// ---------------------------------------------------------------------------------------------
// PID table

TEST_F(BoardCoreTest, PidTableWritesUpToItsCapacityAndReadsBack)
{
    // Read first so that the cached capacity is the device's.
    board().GetRegisters();
    ASSERT_EQ(word(qvapi::kWordPidTableSize), 64u);
    // 70 entries against a capacity of 64: only 64 are written, with one window address request
    // each, and the rest are dropped without a failure.
    std::vector<std::uint32_t> pids(70);
    for (std::size_t i = 0; i < pids.size(); ++i)
        pids[i] = static_cast<std::uint32_t>(16 + 3 * i);
    const std::size_t windowWrites = countRequests(device(), qvusb::kVendorSetFpgaAddress, qvapi::kFpgaPidTableWindow);
    EXPECT_TRUE(board().WritePidTable(pids.data(), static_cast<std::uint32_t>(pids.size())));
    EXPECT_EQ(countRequests(device(), qvusb::kVendorSetFpgaAddress, qvapi::kFpgaPidTableWindow) - windowWrites, 64u);

    board().GetRegisters();
    // After the write, the high half of the size word holds the entry count, 64, beside the
    // capacity in the low half.
    EXPECT_EQ(word(qvapi::kWordPidTableSize), 64u | (64u << 16));
    std::uint32_t* table = nullptr;
    std::uint32_t count = 0;
    ASSERT_TRUE(board().ReadPidTable(&table, &count));
    // ReadPidTable allocates the table, and the caller frees it.
    std::unique_ptr<std::uint32_t[]> owned(table);
    ASSERT_EQ(count, 64u);
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(table[i] & 0x1FFF, pids[i]) << i;
    // Read again (the record page reads the table at each activation and before its dialog): the
    // same table.
    ASSERT_TRUE(board().ReadPidTable(&table, &count));
    owned.reset(table);
    ASSERT_EQ(count, 64u);
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(table[i], pids[i] | (1u << 13)) << i;

    // Clearing sets bit 15 of the record configuration and takes it back, on the device and in the
    // cache alike. Afterwards the count reads 0 while the capacity stays 64.
    EXPECT_TRUE(board().ClearPidTable());
    // The strobe went out and was taken back.
    EXPECT_EQ(device().registerWord(qvapi::kWordRecordConfig) & (1u << 15), 0u);
    EXPECT_EQ(word(qvapi::kWordRecordConfig) & (1u << 15), 0u);
    board().GetRegisters();
    EXPECT_EQ(word(qvapi::kWordPidTableSize), 64u);
    ASSERT_TRUE(board().ReadPidTable(&table, &count));
    owned.reset(table);
    EXPECT_EQ(count, 0u);
}

TEST_F(BoardCoreTest, PidTableWithoutCapacityWritesNothing)
{
    // With a capacity of 0, the write succeeds but sends no register write at all.
    setWord(qvapi::kWordPidTableSize, 0);
    const std::uint32_t pids[] = {100, 200};
    const std::size_t before = countRequests(device(), qvusb::kVendorWriteFpgaRegs);
    EXPECT_TRUE(board().WritePidTable(pids, 2));
    EXPECT_EQ(countRequests(device(), qvusb::kVendorWriteFpgaRegs), before);
}

TEST_F(BoardCoreTest, PidTableReadReportsAFailedEntry)
{
    const std::uint32_t pids[] = {100, 200};
    board().GetRegisters();
    ASSERT_TRUE(board().WritePidTable(pids, 2));
    board().GetRegisters();
    // A read that fails partway returns false, yet it still hands over a table of the stored
    // count, 2, which the caller must free.
    device().faults().failRegisterReads(true);
    std::uint32_t* table = nullptr;
    std::uint32_t count = 0;
    EXPECT_FALSE(board().ReadPidTable(&table, &count));
    std::unique_ptr<std::uint32_t[]> owned(table);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(takeLastError(board()), "Error reading FPGA");
}

// ---------------------------------------------------------------------------------------------
// Counters and bitrate

TEST_F(BoardCoreTest, CountersAreDifferencesFromTheirBaselinesModulo32Bits)
{
    // The injected counts add to the device counters. 0xFFFFFFF0 + 0x20 wraps to 0x10, and 0x10 -
    // 0xFFFFFFF0 modulo 2^32 is 0x20. For the sync count, 0xFFFFFFFE + 5 wraps to 3, and 3 -
    // 0xFFFFFFFE modulo 2^32 is 5.
    device().injectInputErrors(0xFFFFFFF0u, 0xFFFFFFFEu);
    board().GetRegisters();
    board().ResetCounters();
    EXPECT_EQ(board().GetErrorCount(), 0u);
    EXPECT_EQ(board().GetSyncCount(), 0u);

    device().injectInputErrors(0x20, 5);
    board().GetRegisters();
    EXPECT_EQ(word(qvapi::kWordDataErrors), 0x10u);
    EXPECT_EQ(board().GetErrorCount(), 0x20u);
    EXPECT_EQ(board().GetSyncCount(), 5u);
}

TEST_F(BoardCoreTest, RawInputBitrateOfTheEmulatedInput)
{
    board().GetRegisters();
    // Measured from the emulated input, the rate equals kEmulatedInputBitrate.
    EXPECT_EQ(board().GetRawInputBitrate(), kEmulatedInputBitrate);
}

TEST_F(BoardCoreTest, RawInputBitrateFromTheCachedWords)
{
    struct Case {
        std::uint32_t status;
        std::uint32_t count;
        std::uint32_t interval;
        std::uint32_t expected;
    };
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    // The rate is count × 8 × 27000000 / interval, rounded, when bit 5 or 6 of the status word is
    // set. It is 0 otherwise or with an interval of 0. Only the low 29 bits are the count, so
    // 0xE0000000 | 100 gives 100 × 80 = 8000. A result above 32 bits is clamped: 20 × 216000000 =
    // 4320000000 exceeds 4294967295.
    const Case cases[] = {
        {0x20, 395803, 2700000, 31664240},
        {0x40, 395803, 2700000, 31664240},
        {0x60, 395803, 2700000, 31664240},
        {0x0040003C, 395803, 2700000, 31664240},
        {0x00, 395803, 2700000, 0},       // measurement not valid
        {0xFFFFFF9F, 395803, 2700000, 0}, // every bit but 5 and 6
        {0x20, 395803, 0, 0},             // no interval
        {0x20, 1, 7, 30857143},           // 30857142.86 rounds up
        {0x20, 1, 9, 24000000},
        {0x20, 0xE0000000u | 100, 2700000, 8000}, // the top three bits are no count
        {0x20, 0x1FFFFFFF, 1, kMax},              // beyond 32 bits: clamped
        {0x20, 20, 1, kMax},
    };
    for (const Case& c : cases) {
        setWord(qvapi::kWordStatusError, c.status);
        setWord(qvapi::kWordBitrateByteCount, c.count);
        setWord(qvapi::kWordBitrateInterval, c.interval);
        EXPECT_EQ(board().GetRawInputBitrate(), c.expected)
            << std::hex << c.status << " " << std::dec << c.count << " " << c.interval;
    }
}

TEST_F(BoardCoreTest, InputBitrateSettlesAtOnceAndFollowsSmallChanges)
{
    // The same words as the emulated input, that is 31664240 bit/s.
    setWord(qvapi::kWordStatusError, 0x20);
    setWord(qvapi::kWordBitrateByteCount, 395803);
    setWord(qvapi::kWordBitrateInterval, 2700000);
    // The filter starts empty: its first output is far off, so it restarts at the input.
    const std::uint32_t first = board().GetInputBitrate();
    EXPECT_LT(first, kEmulatedInputBitrate / 2);
    // The second call already sits within 1 bit/s of the input.
    EXPECT_NEAR(board().GetInputBitrate(), kEmulatedInputBitrate, 1.0);

    // A 1 % step is smoothed, not jumped to, and reached in the end.
    setWord(qvapi::kWordBitrateByteCount, 399761);
    // 399761 bytes per interval is 31980880 bit/s, about 1 % above the first rate.
    const double target = std::round(399761.0 * 8 * 27000000 / 2700000);
    const std::uint32_t next = board().GetInputBitrate();
    // The first output after the step lies between the old rate and the new one; 200 more calls
    // bring it within 1 bit/s.
    EXPECT_GT(next, kEmulatedInputBitrate - 1);
    EXPECT_LT(next, target);
    std::uint32_t last = next;
    for (int i = 0; i < 200; ++i)
        last = board().GetInputBitrate();
    EXPECT_NEAR(last, target, 1.0);

    setWord(qvapi::kWordBitrateInterval, 0);
    // An interval of 0 gives 0 at once, not a smoothed fall.
    EXPECT_EQ(board().GetInputBitrate(), 0u);
}

TEST_F(BoardCoreTest, BitrateFilterIntervalsOutsideTheStableRangeKeepTheDesign)
{
    setWord(qvapi::kWordStatusError, 0x20);
    setWord(qvapi::kWordBitrateByteCount, 395803);
    setWord(qvapi::kWordBitrateInterval, 2700000);
    board().GetInputBitrate();
    ASSERT_NEAR(board().GetInputBitrate(), kEmulatedInputBitrate, 1.0);

    // A rejected interval leaves the settled filter alone ...
    for (std::uint32_t interval : {0u, 501u, 600u, 601u, 1000u, 1001u, 0xFFFFFFFFu}) {
        // Of the intervals tried, only 500 is accepted: 0, 501 to 1001 and the largest 32-bit
        // value are all rejected.
        board().InitBitrateFilter(interval);
        EXPECT_NEAR(board().GetInputBitrate(), kEmulatedInputBitrate, 1.0) << interval;
    }
    // ... while an accepted one designs it anew, empty.
    board().InitBitrateFilter(500);
    // A fresh design starts empty again, so its first output is far below the input; every one of
    // the next 100 outputs is then within 1 bit/s.
    EXPECT_LT(board().GetInputBitrate(), kEmulatedInputBitrate / 2);
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t value = board().GetInputBitrate();
        EXPECT_NEAR(value, kEmulatedInputBitrate, 1.0) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Play

TEST_F(BoardCoreTest, PlayWriteThatDoesNotFitFailsWholeAndFitsOnceDrained)
{
    ASSERT_TRUE(board().StartPlaying());
    // The device does not drain yet (its output is stopped), so everything piles up: the
    // device FIFO, the transfers in flight and at last the driver's ring.
    const std::vector<std::uint8_t> block(1u << 20, 0x47);
    int accepted = 0;
    // One-megabyte blocks are sent until one is refused, at most 64 of them. waitIdle lets the
    // emulated device take each block before the next one is sent.
    while (accepted < 64 && board().SendPlayPacket(block.data(), static_cast<std::uint32_t>(block.size()))) {
        ++accepted;
        device().waitIdle();
    }
    ASSERT_LT(accepted, 64) << "the play path never filled";

    std::vector<std::uint32_t> status = fifoStatus();
    // Words 0 and 2 report the ring size, and words 4 and 5 the bulk transfer size times the
    // transfers in flight. Word 3 reports the bytes the ring holds, from which the free room
    // follows.
    EXPECT_EQ(status[0], qvusb::kQvRingSize);
    EXPECT_EQ(status[2], qvusb::kQvRingSize);
    EXPECT_EQ(status[4], qvusb::kQvBulkTransferSize * qvusb::kQvMaxTransfersInFlight);
    EXPECT_EQ(status[5], qvusb::kQvBulkTransferSize * qvusb::kQvMaxTransfersInFlight);
    const std::uint32_t held = status[3];
    const std::uint32_t room = qvusb::kQvRingSize - held;
    ASSERT_LT(room, block.size());

    // One packet more than the room is refused whole by both send variants, and the ring's fill
    // does not change.
    const std::vector<std::uint8_t> tooMuch(room + 188, 0x47);
    EXPECT_FALSE(board().SendPlayPacket(tooMuch.data(), static_cast<std::uint32_t>(tooMuch.size())));
    EXPECT_FALSE(board().SendPlayPacketDirect(tooMuch.data(), static_cast<std::uint32_t>(tooMuch.size())));
    EXPECT_EQ(fifoStatus()[3], held);

    // Output running at 40 Mbit/s: one second drains 5 MB from the device.
    setWord(qvapi::kWordOutputBitrate, 40000000);
    setWord(qvapi::kWordPlayConfig, word(qvapi::kWordPlayConfig) | kRunningBit);
    board().UpdateRegisters(FALSE);
    const std::uint64_t drainedBefore = device().playBytesDrained();
    device().advance(1s);
    device().waitIdle();
    // 40000000 bit/s for 1 s is 5000000 bytes. After that, the send that did not fit is taken,
    // with no error text.
    EXPECT_EQ(device().playBytesDrained() - drainedBefore, 5000000u);
    EXPECT_TRUE(board().SendPlayPacket(tooMuch.data(), static_cast<std::uint32_t>(tooMuch.size())));
    EXPECT_EQ(board().GetLastErrorString(), nullptr);

    // ResetPlayFifo empties the ring.
    EXPECT_TRUE(board().ResetPlayFifo());
    EXPECT_EQ(fifoStatus()[3], 0u);
    EXPECT_TRUE(board().StopPlaying());
}

TEST_F(BoardCoreTest, PlayDataReachesTheDeviceThroughBothVariants)
{
    ASSERT_TRUE(board().StartPlaying());
    std::vector<std::uint8_t> block(kPlayBlockBytes);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);
    // Both the queued and the direct variant deliver the whole block to the device, and the bytes
    // add up across the two.
    EXPECT_TRUE(board().SendPlayPacket(block.data(), static_cast<std::uint32_t>(block.size())));
    device().waitIdle();
    EXPECT_EQ(device().playBytesReceived(), block.size());
    EXPECT_TRUE(board().SendPlayPacketDirect(block.data(), static_cast<std::uint32_t>(block.size())));
    device().waitIdle();
    EXPECT_EQ(device().playBytesReceived(), 2 * block.size());
    // An empty block is taken without asking the driver.
    EXPECT_TRUE(board().SendPlayPacketDirect(block.data(), 0));
    EXPECT_TRUE(board().SendPlayPacketDirect(nullptr, 0));
    EXPECT_EQ(board().GetLastErrorString(), nullptr);
    EXPECT_TRUE(board().StopPlaying());
}

TEST_F(BoardCoreTest, DirectPlayOnADisabledBoardReportsSuccessAndSaysWhy)
{
    // Direct play on a disabled board returns true, sets "device disabled" and sends nothing. An
    // empty block returns true without setting the text again.
    ASSERT_TRUE(board().StartPlaying());
    board().SetDeviceEnable(FALSE);
    const std::vector<std::uint8_t> block(kPlayBlockBytes, 0x47);
    EXPECT_TRUE(board().SendPlayPacketDirect(block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_EQ(takeLastError(board()), "device disabled");
    EXPECT_TRUE(board().SendPlayPacketDirect(block.data(), 0));
    EXPECT_EQ(board().GetLastErrorString(), nullptr);
    device().waitIdle();
    EXPECT_EQ(device().playBytesReceived(), 0u);
    board().SetDeviceEnable(TRUE);
    EXPECT_EQ(fifoStatus()[3], 0u);
}

TEST_F(BoardCoreTest, DisabledBoardRefusesStreamingButResetsItsPlayFifo)
{
    // On a disabled board, every streaming call fails without a text and sets the returned length
    // to 0, while ResetPlayFifo still succeeds.
    board().SetDeviceEnable(FALSE);
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t length = 99;
    std::uint32_t status[6] = {};
    EXPECT_FALSE(board().StartPlaying());
    EXPECT_FALSE(board().StopPlaying());
    EXPECT_FALSE(board().StartRecording());
    EXPECT_FALSE(board().StopRecording());
    EXPECT_FALSE(board().SendPlayPacket(buffer.data(), 188));
    EXPECT_FALSE(board().GetRecordPacket(buffer.data(), 4096, &length));
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_FALSE(board().GetRecordPacketDirect(buffer.data(), 4096, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(board().GetFifoStatus(status, sizeof(status), &length));
    EXPECT_FALSE(board().SetFpgaRegs(buffer.data(), 0, 4));
    EXPECT_TRUE(board().ResetPlayFifo());
    EXPECT_EQ(board().GetLastErrorString(), nullptr);
}

TEST_F(BoardCoreTest, AbortDisablesTheDevice)
{
    // DeviceAbort disables the board without setting a text.
    board().DeviceAbort();
    EXPECT_FALSE(board().GetDeviceEnable());
    EXPECT_EQ(board().GetLastErrorString(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Record

TEST_F(BoardCoreTest, RecordDeliversTheGeneratedStreamUnchanged)
{
    ASSERT_TRUE(board().StartRecording());
    std::vector<std::uint8_t> buffer(1u << 20, 0xEE);
    // Before the record word's run bit is set there is nothing to deliver, so the call succeeds
    // with length 0, overwriting the preset 12345.
    std::uint32_t length = 12345;
    ASSERT_TRUE(board().GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length));
    EXPECT_EQ(length, 0u);

    setWord(qvapi::kWordRecordConfig, word(qvapi::kWordRecordConfig) | kRunningBit);
    board().UpdateRegisters(FALSE);
    // A generator at the same rate reproduces the stream, so each delivery is compared with the
    // next bytes the generator produces. The rounds alternate between the queued and the direct
    // read.
    qvusb::emu::TsGenerator expected(kEmulatedInputBitrate);
    std::uint64_t total = 0;
    for (int round = 0; round < 4; ++round) {
        device().advance(100ms);
        device().waitIdle();
        const bool direct = round % 2 == 1;
        length = 0;
        ASSERT_TRUE(
            direct ? board().GetRecordPacketDirect(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length)
                   : board().GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length));
        ASSERT_GT(length, 0u) << round;
        std::vector<std::uint8_t> reference(length);
        expected.produce(reference.data(), reference.size());
        ASSERT_EQ(std::memcmp(buffer.data(), reference.data(), length), 0) << "round " << round;
        total += length;
    }
    EXPECT_EQ(total, device().recordBytesDelivered());
    // Four tenths of a second at the input rate, less what is still in the device.
    EXPECT_LE(total, 4 * kEmulatedInputBitrate / 80);
    // Upper bound: 4 × 31664240 / 80 = 1583212 bytes, since a tenth of a second of the rate in
    // bytes is the rate over 80. At most four bulk transfers may still be in the device.
    EXPECT_GT(total, 4 * kEmulatedInputBitrate / 80 - 4ull * qvusb::kQvBulkTransferSize);

    // A small buffer takes what fits and leaves the rest for the next call.
    device().advance(100ms);
    device().waitIdle();
    std::uint8_t small[188];
    // A 188-byte buffer gets exactly 188 bytes, and they continue the stream where the last round
    // stopped.
    ASSERT_TRUE(board().GetRecordPacket(small, sizeof(small), &length));
    EXPECT_EQ(length, sizeof(small));
    std::uint8_t reference[188];
    expected.produce(reference, sizeof(reference));
    EXPECT_EQ(std::memcmp(small, reference, sizeof(small)), 0);
    EXPECT_TRUE(board().StopRecording());
}

TEST_F(BoardCoreTest, PlayRecordAndRegisterThreadsShareOneBoard)
{
    ASSERT_TRUE(board().StartPlaying());
    ASSERT_TRUE(board().StartRecording());
    // A play thread, a record thread and this thread's register reads use the board at once. Every
    // call must succeed and the board must stay enabled, and all 40 blocks, 3850240 bytes, must
    // arrive.
    constexpr int kRounds = 40;
    int played = 0;
    int recorded = 0;
    int registersRead = 0;
    std::thread player([&] {
        const std::vector<std::uint8_t> block(kPlayBlockBytes, 0x47);
        for (int i = 0; i < kRounds; ++i)
            played += board().SendPlayPacketDirect(block.data(), static_cast<std::uint32_t>(block.size())) ? 1 : 0;
    });
    std::thread recorder([&] {
        std::vector<std::uint8_t> buffer(1u << 16);
        for (int i = 0; i < kRounds; ++i) {
            std::uint32_t length = 0;
            recorded += board().GetRecordPacketDirect(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length)
                            ? 1
                            : 0;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        board().GetRegisters();
        std::uint8_t bytes[4];
        registersRead += board().GetFpgaRegs(bytes, 60, 4) ? 1 : 0;
    }
    player.join();
    recorder.join();
    EXPECT_EQ(played, kRounds);
    EXPECT_EQ(recorded, kRounds);
    EXPECT_EQ(registersRead, kRounds);
    EXPECT_TRUE(board().GetDeviceEnable());
    device().waitIdle();
    EXPECT_EQ(device().playBytesReceived(), kRounds * kPlayBlockBytes);
}

// ---------------------------------------------------------------------------------------------
// Unplug

TEST_F(BoardCoreTest, UnplugInTheMiddleOfPlayFailsCleanly)
{
    ASSERT_TRUE(board().StartPlaying());
    const std::vector<std::uint8_t> block(kPlayBlockBytes, 0x47);
    ASSERT_TRUE(board().SendPlayPacket(block.data(), static_cast<std::uint32_t>(block.size())));
    // Unplugged after one queued block.
    device().unplug();

    // The first register access finds the device gone and disables the board.
    std::uint8_t bytes[4] = {};
    EXPECT_FALSE(board().GetFpgaRegs(bytes, 0, 4));
    EXPECT_FALSE(board().GetDeviceEnable());
    EXPECT_FALSE(board().StartRecording());
    board().GetRegisters();
    board().UpdateRegisters(TRUE);
    // After the unplug, the queued send fails, while the direct send returns true with the "device
    // disabled" text, as it does on a disabled board.
    EXPECT_FALSE(board().SendPlayPacket(block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_TRUE(board().SendPlayPacketDirect(block.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_EQ(takeLastError(board()), "device disabled");
    std::uint32_t length = 7;
    EXPECT_FALSE(board().GetRecordPacket(bytes, sizeof(bytes), &length));
    EXPECT_EQ(length, 0u);
    std::uint32_t status[6];
    EXPECT_FALSE(board().GetFifoStatus(status, sizeof(status), &length));
    EXPECT_FALSE(board().StopPlaying());
    // High speed is reported as false once the device is gone, and ResetDevice fails.
    EXPECT_FALSE(board().IsUsbDeviceHighSpeed());
    EXPECT_FALSE(board().ResetDevice());
    board().DeviceAbort();
    // The board is destroyed here, before TearDown stops the driver.
    m_board.reset();
}

// ---------------------------------------------------------------------------------------------
// Parts that are not on this board

TEST_F(BoardCoreTest, BoardWithoutFrontEndOrControllerAnswersPlainly)
{
    m_board.reset();
    // Without the terrestrial flag the board has no source: DvbSource fails, but the source error
    // stays at none.
    m_info.terrestrial = 0;
    m_board = std::make_unique<CQVBoard>(&m_params, &m_info);
    takeLastError(board());

    EXPECT_FALSE(board().DvbSource(1, nullptr));
    EXPECT_EQ(board().GetDVBSourceError(), DVBSOURCE_NO_ERROR);
    EXPECT_STREQ(board().GetDVBSourceErrorString(), "No Errors\n");
    EXPECT_EQ(board().GetDVBSOurceRfBitrate(), 0u);

    // With no controller, the version check fails yet reports up to date. A programming attempt
    // moves the status to failed and sets a text.
    BOOL upToDate = FALSE;
    EXPECT_FALSE(board().SAFirmUpdateCheckVersion(&upToDate));
    EXPECT_TRUE(upToDate);
    EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_IDLE);
    EXPECT_EQ(board().SAFirmUpdateGetProgress(), 0);
    EXPECT_STREQ(board().SAFirmUpdateGetProgFilename(), "");
    EXPECT_FALSE(board().SAFirmUpdateProgFileValid());
    EXPECT_FALSE(board().SAFirmUpdateProg());
    EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_FAILED);
    EXPECT_NE(board().GetLastErrorString(), nullptr);
}

TEST_F(BoardCoreTest, ControllerVersionIsReadFromThePrivateArea)
{
    m_board.reset();
    m_info.deviceType = QVSBUSB;
    // A QVSBUSB board with caps120[3] set has its controller version checked against the two bytes
    // stored little-endian at kEepromControllerVersionOffset.
    m_info.caps120[3] = 1;
    m_board = std::make_unique<CQVBoard>(&m_params, &m_info);
    takeLastError(board());

    struct Case {
        std::uint16_t stored;
        BOOL upToDate;
    };
    // Only a stored 16 counts as up to date; neither 15 below it nor 0x1000 above it does.
    // upToDate is preset to 2, so each call is seen writing it.
    for (const Case c : {Case{16, TRUE}, Case{15, FALSE}, Case{0x1000, FALSE}}) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(c.stored), static_cast<std::uint8_t>(c.stored >> 8)};
        std::uint32_t length = 2;
        ASSERT_TRUE(board().WritePrivateEEpromData(bytes, qvapi::kEepromControllerVersionOffset, &length,
                                                   qvapi::kPrivateEepromGuard));
        BOOL upToDate = 2;
        EXPECT_TRUE(board().SAFirmUpdateCheckVersion(&upToDate)) << c.stored;
        EXPECT_EQ(upToDate, c.upToDate) << c.stored;
    }
}

} // namespace
