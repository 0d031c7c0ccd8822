// The modulator core behind the mailbox, through the driver's register control codes: commands,
// busy status, the write log, and the front end's tuning and lock behaviour.

#include "BoardFixture.h"

#include <gtest/gtest.h>

namespace qvusb::emu {
namespace {

using namespace test;

// Talks to the modulator core in two ways: through the driver's register writes into the mailbox,
// and directly through withModulatorCore. A test can therefore tell whether a value crossed the
// mailbox or was only stored in the core.
class Modulator : public Board {
protected:
    // Lays the command out as the value's bytes, then the address low byte first, then the write
    // opcode and a zero byte. All of it goes in one register write starting at kMailboxCommand.
    void writeCore(std::uint16_t address, std::uint32_t value)
    {
        std::vector<std::uint8_t> command = bytesOf(value);
        command.push_back(static_cast<std::uint8_t>(address));
        command.push_back(static_cast<std::uint8_t>(address >> 8));
        command.push_back(kMailboxWrite);
        command.push_back(0);
        ASSERT_EQ(writeRegisters(kMailboxCommand, command), STATUS_SUCCESS);
    }
    // Sends only the address, the read opcode and a zero byte, in the same layout that writeCore
    // puts after its value bytes. The result is then collected from the status registers.
    void startRead(std::uint16_t address)
    {
        ASSERT_EQ(writeRegisters(kMailboxAddress, {static_cast<std::uint8_t>(address),
                                                   static_cast<std::uint8_t>(address >> 8), kMailboxRead, 0}),
                  STATUS_SUCCESS);
    }
    // Each call is one status read, and the mailbox delay fault counts these reads. The busy flag
    // is kMailboxBusy in the fourth status byte.
    bool busy() { return (readRegisters(kMailboxStatus, 4)[3] & kMailboxBusy) != 0; }
    // Expects the read to have finished by the first status read, then takes the value from status
    // bytes 4..7 as little-endian.
    std::uint32_t readCore(std::uint16_t address)
    {
        startRead(address);
        const std::vector<std::uint8_t> status = readRegisters(kMailboxStatus, 8);
        EXPECT_EQ(status[3] & kMailboxBusy, 0);
        return le32(&status[4]);
    }
    // Reads the core's stored value without going through the mailbox, so the write path is
    // checked apart from the read path.
    std::uint32_t coreValue(std::uint16_t address)
    {
        std::uint32_t value = 0;
        m_device->withModulatorCore([&](ModulatorCore& core) { value = core.value(address); });
        return value;
    }
    std::vector<CoreWrite> coreWrites()
    {
        std::vector<CoreWrite> writes;
        m_device->withModulatorCore([&](ModulatorCore& core) { writes = core.writes(); });
        return writes;
    }
};

TEST_F(Modulator, WriteAndReadCommandsReachTheCoreAndEveryWriteIsLogged)
{
    writeCore(0x0080, 0x12345678);
    writeCore(0x0800, 1);
    writeCore(0x0800, 0);
    EXPECT_EQ(coreValue(0x80), 0x12345678u);
    EXPECT_EQ(readCore(0x80), 0x12345678u);
    // There are three entries: the log keeps both writes to 0x800 in order, and the mailbox read
    // in between adds none.
    const auto writes = coreWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].address, 0x80);
    EXPECT_EQ(writes[1].address, 0x800);
    EXPECT_EQ(writes[1].value, 1u);
    EXPECT_EQ(writes[2].value, 0u);
}

TEST_F(Modulator, CommandsStayBusyForTheStatusReadsAskedFor)
{
    // The delay of two applies to the next command: two status reads see busy, and the third does
    // not.
    m_device->faults().delayMailbox(2);
    writeCore(0x10, 5);
    EXPECT_TRUE(busy());
    EXPECT_TRUE(busy());
    EXPECT_FALSE(busy());
    m_device->faults().stickMailboxBusy(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(busy());
    // The delay was already used up, so busy drops at once when the stuck flag is cleared.
    m_device->faults().stickMailboxBusy(false);
    EXPECT_FALSE(busy());
}

TEST_F(Modulator, ReconfiguringTheFpgaLosesTheCoreButNotTheVariantStrap)
{
    m_device->withModulatorCore([](ModulatorCore& core) { core.setFrontEndVariant(2); });
    writeCore(0x20B, 77);
    const std::uint8_t boot = 1;
    // Writing 1 to the FPGA control code reconfigures the board. Afterwards 0x20B has lost its 77,
    // while the low byte of 0x21F still reports variant 2.
    ASSERT_EQ(control(IOCTL_QV_FPGA_CONTROL, {boot}), STATUS_SUCCESS);
    EXPECT_EQ(readCore(0x20B), 0u);
    EXPECT_EQ(readCore(0x21F) & 0xFF, 2u);
}

TEST_F(Modulator, LatchedStatusBitsClearWhereAOneIsWritten)
{
    m_device->withModulatorCore([](ModulatorCore& core) { core.latchStatus(128, 0x7E); });
    writeCore(128, 0x1F); // bit 0 is plain storage, bits 1..4 clear their latches
    // 0x7E with bits 1..4 (0x1E) cleared leaves 0x60, and the stored bit 0 adds 1, giving 0x61.
    EXPECT_EQ(readCore(128), 0x61u);
}

TEST_F(Modulator, TheIfStageTunesAfterItIsStartedAndReportsWhereItSettled)
{
    m_device->withModulatorCore([](ModulatorCore& core) {
        core.setIfStageTunedValue(41);
        core.setIfStageTuningReads(2);
    });
    // All ones in bits 2..7 starts tuning. The first read of 0x200 after the start sees done (bit
    // 1) clear and the second sees it set. The field then holds the settled 41, so 0x208 reads (41
    // << 2) | 3 = 167.
    writeCore(0x208, 0xFC | 3);
    EXPECT_EQ(readCore(0x200) & 2, 0u);
    EXPECT_EQ(readCore(0x200) & 2, 2u);
    EXPECT_EQ(readCore(0x208), (41u << 2) | 3);
    // Any other value in the field is stored as written and does not restart tuning, so done stays
    // set.
    writeCore(0x208, (40u << 2) | 3);
    EXPECT_EQ(readCore(0x208), (40u << 2) | 3);
    EXPECT_EQ(readCore(0x200) & 2, 2u) << "done stays until the next start";
    writeCore(0x208, 0xFC | 3);
    EXPECT_EQ(readCore(0x200) & 2, 0u);
}

TEST_F(Modulator, TheLoLocksAfterARestartWithAValidDividerUnlessTold)
{
    writeCore(0x701, 0x40000 | (1u << 16) | (1u << 12) | 13);
    writeCore(0x700, (130u << 12) | 7);
    writeCore(0x702, 0xF0);
    // The same LO registers with 0x702 at 0xF4, or with 0x700 at zero, read unlocked below.
    EXPECT_EQ(readCore(0x704) & 1, 1u) << "the first run of the loop is its restart";
    writeCore(0x702, 0xF4);
    EXPECT_EQ(readCore(0x704) & 1, 0u) << "powered down";
    writeCore(0x702, 0xF0);
    writeCore(0x700, 0);
    EXPECT_EQ(readCore(0x704) & 1, 0u) << "no divider";
    writeCore(0x700, (130u << 12) | 7);
    // The fault is set after the last write and still shows on the next read, so the lock bit is
    // reported at read time rather than fixed by the writes.
    m_device->faults().neverLockLo(true);
    EXPECT_EQ(readCore(0x704) & 1, 0u);
}

TEST_F(Modulator, SynthesizerZeroLocksWhenEnabledWithItsReference)
{
    writeCore(0x303, 1293);
    writeCore(0x306, 13);
    // 0x303 and 0x306 alone leave the lock bit of 0x309 clear. Only writing 1 to 0x302 makes it
    // read locked.
    EXPECT_EQ(readCore(0x309) & 1, 0u);
    writeCore(0x302, 1);
    EXPECT_EQ(readCore(0x309) & 1, 1u);
    // As with the LO, the fault clears an existing lock on the next read with no register change.
    m_device->faults().neverLockSynthesizer(true);
    EXPECT_EQ(readCore(0x309) & 1, 0u);
}

} // namespace
} // namespace qvusb::emu
