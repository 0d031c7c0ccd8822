// The modulator core access of a board: 32-bit steps through the FPGA mailbox of an emulated
// board, the busy handshake, a stuck mailbox, and the core's non-volatile area in the EEPROM.

#include "ModulatorBoard.h"
#include "qvapi/ModulatorTerrestrial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace qvapi::test;
using namespace std::chrono_literals;

// Counts the FPGA register read and write vendor requests in the emulated device's log; tests
// compare counts before and after a call to show it never reached the mailbox.
std::size_t registerRequests(qvusb::emu::EmulatedDevice& device)
{
    const auto log = device.requestLog();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const qvusb::emu::LoggedRequest& r) {
        return r.request == qvusb::kVendorWriteFpgaRegs || r.request == qvusb::kVendorReadFpgaRegs;
    }));
}

class ModulatorAccessTest : public ::testing::Test {
protected:
    ModulatorAccessTest() : m_board(44, kTerrestrialEntry) {}

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_board.start(error)) << error;
        m_core = std::make_unique<CModulatorTerrestrial>(m_board.open());
        // A zero wait unit makes the busy polling take no real time, and clearing the core's
        // writes afterwards leaves the log holding only what the test itself sends.
        m_core->setWaitUnit(0us);
        clearCoreWrites(device());
    }

    qvusb::emu::EmulatedDevice& device() { return m_board.device(); }

    ModulatorBoard m_board;
    std::unique_ptr<CModulatorTerrestrial> m_core;
};

TEST_F(ModulatorAccessTest, ASixByteWriteSendsTwoWordsTheSecondPaddedWithZeros)
{
    const std::uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // Six bytes at 0x20B go out as one word per four bytes, the address stepping by four: 11 22 33
    // 44 packed little-endian at 0x20B, then 55 66 with two zero bytes at 0x20F.
    ASSERT_TRUE(m_core->writeCoreRegisters(0x20B, data, sizeof(data)));
    const auto writes = coreWrites(device());
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 0x20B);
    EXPECT_EQ(writes[0].value, 0x44332211u);
    EXPECT_EQ(writes[1].address, 0x20F);
    EXPECT_EQ(writes[1].value, 0x00006655u);
}

TEST_F(ModulatorAccessTest, ReadsReturnTheCoreWordsLittleEndian)
{
    device().withModulatorCore([](qvusb::emu::ModulatorCore& core) {
        core.setValue(128, 0xA1B2C3D4);
        core.setValue(132, 0x01020304);
    });
    std::uint8_t bytes[7] = {};
    // Seven bytes from 128 need the words at 128 and 132: all four bytes of 0xA1B2C3D4, lowest
    // first, then the low three bytes of 0x01020304.
    ASSERT_TRUE(m_core->readCoreRegisters(128, bytes, sizeof(bytes)));
    const std::uint8_t expected[7] = {0xD4, 0xC3, 0xB2, 0xA1, 0x04, 0x03, 0x02};
    EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), std::begin(expected)));
}

TEST_F(ModulatorAccessTest, AnEmptyReadTouchesNoMailbox)
{
    const std::size_t before = registerRequests(device());
    // A zero length with a null buffer succeeds and sends no register request at all.
    EXPECT_TRUE(m_core->readCoreRegisters(0x80, nullptr, 0));
    EXPECT_EQ(registerRequests(device()), before);
}

TEST_F(ModulatorAccessTest, ADisabledDeviceFailsEveryAccessAtOnce)
{
    // With the device disabled both directions fail before any register request is sent, which the
    // unchanged count confirms.
    m_board.board().SetDeviceEnable(FALSE);
    const std::size_t before = registerRequests(device());
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(m_core->writeCoreRegisters(0x80, bytes, 4));
    EXPECT_FALSE(m_core->readCoreRegisters(0x80, bytes, 4));
    EXPECT_EQ(registerRequests(device()), before);
}

TEST_F(ModulatorAccessTest, ABusyMailboxIsWaitedFor)
{
    // The mailbox is delayed three times, so the read and the back-to-back writes must wait out
    // the busy handshake and still end with the value 9 in the core.
    device().faults().delayMailbox(3);
    device().withModulatorCore([](qvusb::emu::ModulatorCore& core) { core.setValue(0x801, 0xCAFEF00D); });
    std::uint8_t bytes[4] = {};
    ASSERT_TRUE(m_core->readCoreRegisters(0x801, bytes, 4));
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24, 0xCAFEF00Du);
    const std::uint8_t word[4] = {9, 0, 0, 0};
    ASSERT_TRUE(m_core->writeCoreRegisters(0x500, word, 4));
    ASSERT_TRUE(m_core->writeCoreRegisters(0x500, word, 4));
    EXPECT_EQ(coreValue(device(), 0x500), 9u);
}

// An answer that never comes free must not hand back the previous read's data word.
TEST_F(ModulatorAccessTest, AnAnswerThatStaysBusyFailsTheRead)
{
    device().withModulatorCore([](qvusb::emu::ModulatorCore& core) { core.setValue(0x10, 0x55555555); });
    std::uint8_t bytes[4] = {};
    ASSERT_TRUE(m_core->readCoreRegisters(0x10, bytes, 4));
    device().withModulatorCore([](qvusb::emu::ModulatorCore& core) { core.setValue(0x14, 0x77777777); });
    // The delay now exceeds kAnswerPolls, the read's poll budget, while the earlier read left
    // 0x55555555 as the last answer word.
    device().faults().delayMailbox(CModulatorTerrestrial::kAnswerPolls + 5);
    std::fill(std::begin(bytes), std::end(bytes), 0);
    EXPECT_FALSE(m_core->readCoreRegisters(0x14, bytes, 4));
}

TEST_F(ModulatorAccessTest, AStuckMailboxEndsTheAccessWithFalse)
{
    // With the mailbox stuck busy, both the write and the read return false, and the core records
    // no write.
    device().faults().stickMailboxBusy(true);
    const std::uint8_t word[4] = {1, 0, 0, 0};
    EXPECT_FALSE(m_core->writeCoreRegisters(0x800, word, 4));
    std::uint8_t bytes[4] = {};
    EXPECT_FALSE(m_core->readCoreRegisters(0x800, bytes, 4));
    EXPECT_TRUE(coreWrites(device()).empty());
}

TEST_F(ModulatorAccessTest, TheNonVolatileAreaIsThePrivateEepromFromOffsetEight)
{
    const std::uint8_t block[4] = {0xB0, 0xEC, 7, 8};
    std::uint32_t length = sizeof(block);
    // Offset 18 of the area lands at private EEPROM offset 26, eight further on; length is in and
    // out and comes back as the count written.
    ASSERT_TRUE(m_core->writeNonVolatile(18, block, &length));
    EXPECT_EQ(length, 4u);
    std::uint8_t direct[4] = {};
    length = sizeof(direct);
    ASSERT_TRUE(m_board.board().GetPrivateEEpromData(direct, 26, &length, qvapi::kPrivateEepromGuard));
    EXPECT_TRUE(std::equal(std::begin(block), std::end(block), std::begin(direct)));
    std::uint8_t back[4] = {};
    length = sizeof(back);
    ASSERT_TRUE(m_core->readNonVolatile(18, back, &length));
    EXPECT_TRUE(std::equal(std::begin(block), std::end(block), std::begin(back)));

    // The area ends where the saved register words begin.
    length = 2;
    // Offset 121 still takes one byte but not two, so the last byte of the area is offset 121
    // (EEPROM 129), and a write that would cross it fails.
    EXPECT_FALSE(m_core->writeNonVolatile(121, block, &length));
    length = 1;
    EXPECT_TRUE(m_core->writeNonVolatile(121, block, &length));
}

} // namespace
