// The board's two I2C buses against the emulated FPGA master: register writes and reads of every
// chunk size, 8- and 16-bit register addresses, a device that does not answer, a master that stays
// busy, and the non-volatile area beside the bus.

#include "ModulatorBoard.h"
#include "qvapi/QVi2c.h"
#include "qvapi/QVi2cExt.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace qvapi::test;
using qvapi::I2cRegister;
using qvusb::emu::I2cHeaderForm;
using qvusb::emu::I2cMaster;

// Register form uses CQVi2c and names a device by select; Byte form uses CQVi2cExt and names it by
// bus address.
enum class Form { Register, Byte };

// Form, whether the register address is 16-bit (which also picks the wide memory device), the
// start register and the byte count.
struct TransferCase {
    Form form;
    bool wide;
    std::uint16_t address;
    std::uint32_t length;
};

class I2cBusTest : public ::testing::TestWithParam<TransferCase> {
protected:
    I2cBusTest() : m_board(44, kTerrestrialEntry) {}

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_board.start(error)) << error;
        m_board.open();
    }

    std::unique_ptr<CI2cBus> bus(Form form)
    {
        // The emulated master's header form is set before the bus object is made, so both sides
        // agree on how headers are laid out.
        m_board.device().withI2cMaster([form](I2cMaster& master) {
            master.setHeaderForm(form == Form::Register ? I2cHeaderForm::Register : I2cHeaderForm::Byte);
        });
        if (form == Form::Register)
            return std::make_unique<CQVi2c>(m_board.board());
        return std::make_unique<CQVi2cExt>(m_board.board());
    }

    // The device as each form names it: a select on the register form, a bus address on the byte form.
    static std::uint8_t deviceOf(Form form, std::uint8_t busAddress)
    {
        // For example, a device at kSelectBase + 5 has select 5 on the register form and its bus
        // address unchanged on the byte form.
        return form == Form::Register ? static_cast<std::uint8_t>(busAddress - I2cMaster::kSelectBase) : busAddress;
    }

    std::vector<std::uint8_t> memory(std::uint8_t busAddress)
    {
        std::vector<std::uint8_t> bytes;
        // The bus address must name a memory the master holds, since the result of memory() is
        // used without a check.
        m_board.device().withI2cMaster([&](I2cMaster& master) { bytes = master.memory(busAddress)->contents(); });
        return bytes;
    }

    ModulatorBoard m_board;
};

TEST_P(I2cBusTest, WhatIsWrittenLandsInTheDeviceAndReadsBack)
{
    const TransferCase c = GetParam();
    auto i2c = bus(c.form);
    const std::uint8_t busAddress = c.wide ? I2cMaster::kWideMemory : I2cMaster::kSmallMemory;
    const I2cRegister target{deviceOf(c.form, busAddress), c.address, c.wide};
    std::vector<std::uint8_t> data(c.length);
    // Byte i is 0x30 + 7*i; for example, byte 2 is 0x3E.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x30 + 7 * i);
    ASSERT_TRUE(i2c->Write(target, data.data(), c.length));
    const std::vector<std::uint8_t> contents = memory(busAddress);
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(contents[(c.address + i) % contents.size()], data[i]) << "byte " << i;
    // The read buffer starts as 0xEE so that any byte left unread shows up.
    std::vector<std::uint8_t> back(c.length, 0xEE);
    ASSERT_TRUE(i2c->Read(target, back.data(), c.length));
    EXPECT_EQ(back, data);
    EXPECT_EQ(i2c->takePendingError(), DVBSOURCE_NO_ERROR);
}

// Lengths 1, 4, 5, 16, 17, 33 and 40 fall on both sides of chunk boundaries. 0x0FFE with two bytes
// ends at 0x0FFF.
INSTANTIATE_TEST_SUITE_P(
    ChunkSizes, I2cBusTest,
    ::testing::Values(TransferCase{Form::Register, false, 0x10, 1}, TransferCase{Form::Register, false, 0x20, 4},
                      TransferCase{Form::Register, false, 0x30, 5}, TransferCase{Form::Register, false, 0x40, 16},
                      TransferCase{Form::Register, false, 0x50, 17}, TransferCase{Form::Register, true, 0x0A10, 40},
                      TransferCase{Form::Register, true, 0x0FFE, 2}, TransferCase{Form::Byte, false, 0x10, 1},
                      TransferCase{Form::Byte, false, 0x60, 16}, TransferCase{Form::Byte, false, 0x70, 33},
                      TransferCase{Form::Byte, true, 0x0B00, 20}));

// The same fixture; each case uses only its form.
class I2cFailureTest : public I2cBusTest {};

TEST_P(I2cFailureTest, ADeviceThatDoesNotAnswerLeavesTheErrorOfItsDirection)
{
    auto i2c = bus(GetParam().form);
    // kSelectBase + 5 is used as an address where no device answers.
    const I2cRegister absent{deviceOf(GetParam().form, I2cMaster::kSelectBase + 5), 0, false};
    const std::uint8_t byte = 1;
    EXPECT_FALSE(i2c->Write(absent, &byte, 1));
    EXPECT_EQ(i2c->takePendingError(), DVBSOURCE_WRITE_FAILED);
    EXPECT_EQ(i2c->takePendingError(), DVBSOURCE_NO_ERROR) << "taking the error clears it";
    std::uint8_t back = 0;
    EXPECT_FALSE(i2c->Read(absent, &back, 1));
    EXPECT_EQ(i2c->takePendingError(), DVBSOURCE_READ_FAILED);
}

// A master that stays busy ends reads and writes alike with a time-out, never with a hang.
TEST_P(I2cFailureTest, AMasterThatStaysBusyTimesOut)
{
    auto i2c = bus(GetParam().form);
    const I2cRegister target{deviceOf(GetParam().form, I2cMaster::kSmallMemory), 0, false};
    // A busy flag that never clears reports DVBSOURCE_WRITE_TIMEOUT for the read as well as for
    // the write.
    m_board.device().faults().stickI2cBusy(true);
    const std::uint8_t byte = 1;
    EXPECT_FALSE(i2c->Write(target, &byte, 1));
    EXPECT_EQ(i2c->takePendingError(), DVBSOURCE_WRITE_TIMEOUT);
    std::uint8_t back = 0;
    EXPECT_FALSE(i2c->Read(target, &back, 1));
    EXPECT_EQ(i2c->takePendingError(), DVBSOURCE_WRITE_TIMEOUT);
}

TEST_P(I2cFailureTest, ABusyMasterIsWaitedFor)
{
    auto i2c = bus(GetParam().form);
    // The master reports busy for five reads before it goes idle, and both transfers still
    // succeed.
    m_board.device().withI2cMaster([](I2cMaster& master) { master.setBusyReads(5); });
    const I2cRegister target{deviceOf(GetParam().form, I2cMaster::kSmallMemory), 0x80, false};
    const std::uint8_t data[3] = {7, 8, 9};
    ASSERT_TRUE(i2c->Write(target, data, 3));
    std::uint8_t back[3] = {};
    ASSERT_TRUE(i2c->Read(target, back, 3));
    EXPECT_EQ(back[2], 9);
}

TEST_P(I2cFailureTest, TheNonVolatileAreaIsThePrivateEepromFromOffsetEight)
{
    auto i2c = bus(GetParam().form);
    const std::uint8_t data[2] = {0x5A, 0xA5};
    std::uint32_t length = 2;
    // Non-volatile offset 100 lands at private EEPROM offset 108, that is, the offset plus 8.
    ASSERT_TRUE(i2c->writeNonVolatile(100, data, &length));
    std::uint8_t direct[2] = {};
    length = 2;
    ASSERT_TRUE(m_board.board().GetPrivateEEpromData(direct, 108, &length, qvapi::kPrivateEepromGuard));
    EXPECT_EQ(direct[0], 0x5A);
    EXPECT_EQ(direct[1], 0xA5);
    std::uint8_t back[2] = {};
    length = 2;
    ASSERT_TRUE(i2c->readNonVolatile(100, back, &length));
    EXPECT_EQ(back[1], 0xA5);
}

// Address and length are zero because these tests use only the form.
INSTANTIATE_TEST_SUITE_P(Forms, I2cFailureTest,
                         ::testing::Values(TransferCase{Form::Register, false, 0, 0}, TransferCase{Form::Byte, false, 0, 0}));

} // namespace
