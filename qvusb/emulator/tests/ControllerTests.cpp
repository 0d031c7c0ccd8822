// The stand-alone controller's boot loader behind the driver's byte channel: identification,
// programming mode, erase, page writes and read-back, and the faults a controller update meets.

#include "BoardFixture.h"

#include <string>

namespace qvusb::emu::test {
namespace {

// Each test starts on a board of type code 63 with the byte channel already open, so every byte
// sent goes straight to the boot loader.
class Controller : public Board {
protected:
    void SetUp() override
    {
        EmulatorConfig config;
        config.typeCode = 63;
        start(config);
        ASSERT_EQ(control(IOCTL_QV_CHANNEL_OPEN, {}), STATUS_SUCCESS);
    }

    // An ASSERT inside a void helper ends only this helper on failure, not the calling test.
    void send(const std::vector<std::uint8_t>& bytes) { ASSERT_EQ(control(IOCTL_QV_CHANNEL_WRITE, bytes), STATUS_SUCCESS); }
    void sendText(const std::string& text) { send(std::vector<std::uint8_t>(text.begin(), text.end())); }
    // Everything the boot loader has answered so far.
    std::vector<std::uint8_t> replies(std::size_t capacity = 512)
    {
        std::vector<std::uint8_t> out(capacity);
        // The callers compare the result with exact byte lists, so they rely on control trimming
        // out to the bytes actually delivered; capacity only bounds one read.
        EXPECT_EQ(control(IOCTL_QV_CHANNEL_READ, {}, &out), STATUS_SUCCESS);
        return out;
    }
    std::vector<std::uint8_t> flash()
    {
        std::vector<std::uint8_t> bytes;
        // The boot loader is reachable only inside the callback, so its flash is copied out there
        // to outlive the call.
        m_device->withControllerBootLoader([&](ControllerBootLoader& c) { bytes = c.flash(); });
        return bytes;
    }
    // A carriage return is what every accepted command in these tests answers.
    static std::vector<std::uint8_t> cr() { return {0x0D}; }
};

TEST_F(Controller, IdentifiesItselfAsTheAvr109BootLoaderOfItsController)
{
    // The answers queue up and come back joined in command order: 'S' gives the seven identifier
    // bytes, 'p' and 'a' one byte each, 'b' gives 'Y' and a big-endian block size (0,128 is 128
    // bytes), and 's' gives three signature bytes.
    sendText("S");
    sendText("p");
    sendText("a");
    sendText("b");
    sendText("s");
    const std::vector<std::uint8_t> expected = {'A', 'V', 'R', 'B', 'O', 'O', 'T', 'S', 'Y', 'Y', 0, 128, 0x1E, 0x96, 0x42};
    EXPECT_EQ(replies(), expected);
    EXPECT_TRUE(replies().empty()) << "an answer is read once";

    // The model can change under a running loader: the larger one reports a block size of 1,0,
    // that is 256 bytes, and a different signature.
    m_device->withControllerBootLoader([](ControllerBootLoader& c) { c.setModel(kController128k); });
    sendText("bs");
    const std::vector<std::uint8_t> large = {'Y', 1, 0, 0x1E, 0x97, 0x42};
    EXPECT_EQ(replies(), large);
}

TEST_F(Controller, ProgramsErasedPagesAndReadsThemBack)
{
    // 'P' enters programming mode and 'e' erases; with the answers to 'A' and to the block write,
    // that makes the four carriage returns expected below.
    sendText("P");
    sendText("e");
    // 'A' takes a big-endian word address and 'B' a big-endian byte count plus memory type 'F',
    // then the data: here one 128-byte page at byte 0x80.
    std::vector<std::uint8_t> block = {'A', 0x00, 0x40, 'B', 0x00, 0x80, 'F'}; // word 0x40 = byte 0x80
    for (int i = 0; i < 128; ++i)
        block.push_back(static_cast<std::uint8_t>(i ^ 0x5A));
    // Split in the middle of the data, as the pieces of a control request may split it.
    send(std::vector<std::uint8_t>(block.begin(), block.begin() + 50));
    send(std::vector<std::uint8_t>(block.begin() + 50, block.end()));
    EXPECT_EQ(replies(), (std::vector<std::uint8_t>{0x0D, 0x0D, 0x0D, 0x0D}));

    // 'g' reads a block with the same count and type; the 129 bytes are the carriage return for
    // 'A' followed by the 128 page bytes.
    send({'A', 0x00, 0x40, 'g', 0x00, 0x80, 'F'});
    std::vector<std::uint8_t> back = replies();
    ASSERT_EQ(back.size(), 129u);
    EXPECT_EQ(back[0], 0x0D);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(back[1 + i], static_cast<std::uint8_t>(i ^ 0x5A)) << i;
    const std::vector<std::uint8_t> image = flash();
    // The erase left 0xFF everywhere, so the bytes just before 0x80 and just past the 128-byte
    // page (0x100) stay erased.
    EXPECT_EQ(image[0x7F], 0xFF) << "erased around the page";
    EXPECT_EQ(image[0x100], 0xFF);
    // Byte 0x80 holds data index 0, and 0 ^ 0x5A = 0x5A.
    EXPECT_EQ(image[0x80], 0x5A);
}

TEST_F(Controller, AWriteWithoutEraseOnlyClearsBits)
{
    // The factory image's first byte must not be 0xFF, or writing 0xFF over it could not show
    // whether bits come back.
    const std::uint8_t factory = flash()[0];
    ASSERT_NE(factory, 0xFF);
    std::vector<std::uint8_t> block = {'A', 0, 0, 'B', 0, 2, 'F', 0xFF, 0x00};
    send(block);
    EXPECT_EQ(replies(), (std::vector<std::uint8_t>{0x0D, 0x0D}));
    // Without an erase the result is the old byte ANDed with the new one: 0xFF leaves the factory
    // byte as it was, and 0x00 clears byte 1.
    EXPECT_EQ(flash()[0], factory) << "a 1 does not set an erased bit back";
    EXPECT_EQ(flash()[1], 0x00);
}

TEST_F(Controller, RefusesWhatItCannotDo)
{
    struct Case {
        std::vector<std::uint8_t> command;
        std::vector<std::uint8_t> answer;
    };
    const std::vector<Case> cases = {
        {{'B', 0, 2, 'E', 1, 2}, {'?'}},             // EEPROM blocks are not taken
        {{'A', 0x7F, 0xFF, 'B', 0, 4, 'F', 0, 0, 0, 0}, {0x0D, '?'}}, // beyond the 64 KiB flash
        {{'B', 1, 0, 'F'}, {}},                     // a block larger than a page, data still to come
    };
    for (const Case& c : cases) {
        send(c.command);
        EXPECT_EQ(replies(), c.answer);
    }
    // The 256 data bytes of the too-large block arrive, then a command it does not know.
    std::vector<std::uint8_t> rest(256, 0);
    rest.push_back('Z');
    send(rest);
    EXPECT_EQ(replies(), (std::vector<std::uint8_t>{'?', '?'}));
}

TEST_F(Controller, TheChannelPassesBytesOnlyWhileOpen)
{
    ASSERT_EQ(control(IOCTL_QV_CHANNEL_CLOSE, {}), STATUS_SUCCESS);
    // While the channel is closed, written bytes reach no one, so 'S' produces no answer.
    sendText("S");
    EXPECT_TRUE(replies().empty());
    ASSERT_EQ(control(IOCTL_QV_CHANNEL_OPEN, {}), STATUS_SUCCESS);
    // The answer to 'p' is queued, but the close and reopen discard it.
    sendText("p");
    ASSERT_EQ(control(IOCTL_QV_CHANNEL_CLOSE, {}), STATUS_SUCCESS);
    ASSERT_EQ(control(IOCTL_QV_CHANNEL_OPEN, {}), STATUS_SUCCESS);
    EXPECT_TRUE(replies().empty()) << "closing drops what was not read";
}

TEST_F(Controller, FaultsRefuseProgrammingModeAndUnplugHalfWay)
{
    m_device->faults().refuseProgrammingMode(true);
    sendText("P");
    EXPECT_EQ(replies(), (std::vector<std::uint8_t>{'?'}));
    m_device->faults().refuseProgrammingMode(false);
    sendText("P");
    EXPECT_EQ(replies(), cr());

    // After the second block write the channel write itself fails with STATUS_DEVICE_REMOVED and
    // the board reports itself unplugged; one block write leaves it plugged in.
    m_device->faults().unplugAfterControllerPages(2);
    send({'A', 0, 0, 'B', 0, 2, 'F', 1, 2});
    EXPECT_FALSE(m_device->unplugged());
    EXPECT_EQ(control(IOCTL_QV_CHANNEL_WRITE, {'B', 0, 2, 'F', 3, 4}), STATUS_DEVICE_REMOVED);
    EXPECT_TRUE(m_device->unplugged());
}

TEST(ControllerBoards, OnlyTheTypesWithTheControllerAnswerTheChannel)
{
    for (const std::uint16_t type : {31, 44, 52, 61, 63, 70}) {
        EmulatorConfig config;
        config.typeCode = type;
        EmulatedDevice device(config);
        // The devices here have no driver; 0x40 is a vendor host-to-device request, and only type
        // codes 61 and 63 accept the channel-open request.
        const ControlResult r = device.controlTransfer(0x40, kVendorChannelOpen, 0, 0, nullptr, 0, 100ms);
        EXPECT_EQ(r.result == UsbResult::Success, type == 61 || type == 63) << type;
    }
}

} // namespace
} // namespace qvusb::emu::test
