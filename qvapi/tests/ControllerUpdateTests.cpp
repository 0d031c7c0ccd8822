// The stand-alone controller update: Intel HEX files read and checked whole, then programmed
// through the emulated controller's boot loader over the board's byte channel, verified, and the
// version stored; damaged files, foreign controllers, a refused programming mode and a board that
// leaves half way end in their states with the old version kept.

#include "ModulatorBoard.h"
#include "qvapi/Avr109Connection.h"
#include "qvapi/ControllerUpdate.h"
#include "qvapi/USBPort.h"

#include <qvusb/IntelHex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvapi::test;
using namespace std::chrono_literals;
using qvusb::hex::HexError;

// ":" count, address, type, data, checksum, in upper-case hexadecimal.
std::string hexLine(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    // Each record's bytes are, in order, count, address high byte, address low byte, type, the
    // data, then a checksum. For example, hexLine(0, 0x0100, {1, 2, 3}) gives the bytes 03 01 00
    // 00 01 02 03, which sum to 0x0A, so the checksum is 0xF6 and the line is ":03010000010203F6".
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    // The checksum is the two's complement of the byte sum, so all bytes of the record, checksum
    // included, add to zero modulo 256. When the sum is 0, the result 0x100 truncates to 0.
    bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
    std::string line = ":";
    // Three chars hold the two hex digits plus the terminator that snprintf writes.
    char digits[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02X", b);
        line += digits;
    }
    return line;
}

std::string endLine()
{
    // An end record has type 1, no data and address 0, which gives ":00000001FF".
    return hexLine(1, 0, {});
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

// A HEX text of `data` from `address` on, 16 bytes a record, CR LF line ends.
std::string hexText(std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    std::string text;
    std::uint32_t upper = 0;
    for (std::size_t i = 0; i < data.size(); i += 16) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // A type-4 record carries the upper 16 address bits and is written only when they change.
        // It starts at 0, so data below 0x10000 gets none, while hexText(0x10000, ...) first
        // writes one carrying 0x0001.
        if ((at >> 16) != upper) {
            upper = at >> 16;
            text += hexLine(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}) + "\r\n";
        }
        // The last record may be shorter than 16 bytes. A record is not split at a 64 KiB
        // boundary, so data from 0xFFF8 runs past 0xFFFF inside one record.
        const std::size_t count = std::min<std::size_t>(16, data.size() - i);
        text += hexLine(0, static_cast<std::uint16_t>(at), {data.begin() + i, data.begin() + i + count}) + "\r\n";
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// The HEX file

TEST(IntelHex, ReadsDataRecordsAtTheirFullAddresses)
{
    const std::string text = hexLine(0, 0x0100, {1, 2, 3}) + "\n" +                      // LF only
                             hexLine(2, 0, {0x10, 0x00}) + "\r\n" +                       // segment 0x1000
                             hexLine(0, 0x0010, {4}) + "\r\n" +                           // 0x10010
                             hexLine(4, 0, {0x00, 0x01}) + "\r\n\r\n" +                   // linear 0x10000
                             ":03002000050607CB\r\n" +                                     // upper case
                             ":02003000abcd56\r\n" +                                       // lower case
                             endLine() + "\r\n" + "garbage after the end\r\n";
    const qvusb::hex::HexFile file = qvusb::hex::parseIntelHex(text);
    ASSERT_TRUE(file.ok()) << file.errorText();
    // Only type-0 records become entries; address records set the base and are not listed.
    ASSERT_EQ(file.records.size(), 4u);
    EXPECT_EQ(file.records[0].address, 0x0100u);
    EXPECT_EQ(file.records[0].data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(file.records[1].address, 0x10010u);
    EXPECT_EQ(file.records[2].address, 0x10020u);
    EXPECT_EQ(file.records[2].data, (std::vector<std::uint8_t>{5, 6, 7}));
    EXPECT_EQ(file.records[3].address, 0x10030u);
    EXPECT_EQ(file.records[3].data, (std::vector<std::uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(file.records[3].line, 7u);
}

struct BadHex {
    const char* name;
    std::string text;
    HexError error;
    std::size_t line;
};

std::vector<BadHex> badHexFiles()
{
    // The last checksum digit is flipped between '0' and '1', so it always differs from the
    // correct one.
    std::string badSum = hexLine(0, 0, {1, 2, 3});
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string badDigit = hexLine(0, 0, {1, 2, 3});
    // Index 9 is the first data digit: the colon is at 0, and the count, address and type take
    // digits 1 to 8.
    badDigit[9] = 'G';
    return {
        {"bad checksum", hexLine(0, 0, {9}) + "\n" + badSum + "\n" + endLine(), HexError::BadChecksum, 2},
        {"record type 03", hexLine(3, 0, {0, 0, 0, 0}) + "\n" + endLine(), HexError::BadRecordType, 1},
        {"record type 05", hexLine(5, 0, {0, 0, 0, 0}) + "\n" + endLine(), HexError::BadRecordType, 1},
        {"record type 06", hexLine(6, 0, {1}) + "\n" + endLine(), HexError::BadRecordType, 1},
        {"no colon", "1000000\n" + endLine(), HexError::MissingColon, 1},
        {"a space before the colon", " " + endLine(), HexError::MissingColon, 1},
        {"not a digit", badDigit + "\n" + endLine(), HexError::BadDigit, 1},
        {"odd number of digits", hexLine(0, 0, {1}) + "0\n" + endLine(), HexError::BadDigit, 1},
        {"count larger than the record", ":0500000001020304F1\n" + endLine(), HexError::LengthMismatch, 1},
        {"count smaller than the record", ":020000000102030400\n" + endLine(), HexError::LengthMismatch, 1},
        {"too short for a record", ":0000\n" + endLine(), HexError::LengthMismatch, 1},
        {"end record with data", hexLine(1, 0, {1}), HexError::LengthMismatch, 1},
        {"linear address of three bytes", hexLine(4, 0, {0, 1, 2}) + "\n" + endLine(), HexError::BadAddressRecord, 1},
        {"segment address at an offset", hexLine(2, 4, {0, 1}) + "\n" + endLine(), HexError::BadAddressRecord, 1},
        {"no end record", hexLine(0, 0, {1, 2}) + "\r\n", HexError::MissingEnd, 0},
        {"empty file", "", HexError::MissingEnd, 0},
        {"beyond 4 GiB", hexLine(4, 0, {0xFF, 0xFF}) + "\n" + hexLine(0, 0xFFFF, {1, 2}) + "\n" + endLine(),
         HexError::AddressOverflow, 2},
    };
}

TEST(IntelHex, RefusesEveryDamagedFileWithItsReasonAndLine)
{
    for (const BadHex& c : badHexFiles()) {
        SCOPED_TRACE(c.name);
        const qvusb::hex::HexFile file = qvusb::hex::parseIntelHex(c.text);
        EXPECT_EQ(file.error, c.error);
        EXPECT_EQ(file.errorLine, c.line);
        // Refusal is all or nothing: records parsed before the faulty line must not be left in the
        // result.
        EXPECT_TRUE(file.records.empty()) << "nothing of a refused file is handed on";
    }
}

TEST(ControllerImage, FillsTheFlashAndRefusesWhatDoesNotFit)
{
    qvapi::ControllerImage image;
    std::string error;
    // The image holds 40 bytes at 0x100..0x127 and 16 bytes at 0xFFF0..0xFFFF. So first is 0x100
    // and last is 0xFFFF. The bytes at 0xFF and 0x128, just outside the first stretch, keep the
    // 0xFF fill.
    ASSERT_TRUE(qvapi::ControllerUpdate::makeImage(hexText(0x100, pattern(40, 1)) + hexText(0xFFF0, pattern(16, 2)) +
                                                       endLine(),
                                                   64 * 1024, image, error))
        << error;
    EXPECT_EQ(image.bytes.size(), 64u * 1024u);
    EXPECT_EQ(image.first, 0x100u);
    EXPECT_EQ(image.last, 0xFFFFu);
    EXPECT_EQ(image.bytes[0xFF], 0xFF);
    EXPECT_EQ(image.bytes[0x100], pattern(40, 1)[0]);
    EXPECT_EQ(image.bytes[0x128], 0xFF);

    struct Case {
        const char* name;
        std::string text;
    };
    // Each case fails at a different check. 17 bytes from 0xFFF0 end at 0x10000, one past a 64 KiB
    // flash. Data at 0x10000 is refused here but accepted below with 128 KiB. Replacing digits
    // 1..2 with "11" makes the count 17 while the record still holds 16 bytes.
    const std::vector<Case> refused = {
        {"one byte beyond the flash", hexText(0xFFF0, pattern(17, 3)) + endLine()},
        {"in the upper 64 KiB", hexText(0x10000, pattern(4, 3)) + endLine()},
        {"no data", hexLine(4, 0, {0, 0}) + "\n" + endLine()},
        {"only empty data records", hexLine(0, 0x10, {}) + "\n" + endLine()},
        {"a damaged record", hexText(0, pattern(16, 3)).replace(1, 2, "11") + endLine()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(qvapi::ControllerUpdate::makeImage(c.text, 64 * 1024, image, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(qvapi::ControllerUpdate::makeImage(hexText(0x10000, pattern(4, 3)) + endLine(), 128 * 1024, image,
                                                   error))
        << "the upper half exists on the larger controller";
}

// ---------------------------------------------------------------------------------------------
// The update on an emulated board

class ControllerUpdateTest : public ::testing::Test {
protected:
    ControllerUpdateTest() : m_rig(63, kCableEntry) {}

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_rig.start(error)) << error;
        m_rig.open();
        ASSERT_NE(m_rig.info().caps120[3], 0) << "the board carries the controller";
        useShortWaits();
        // Every test starts from stored version 15, and a completed update is expected to leave
        // 16.
        storeVersion(15);
    }

    void useShortWaits() { board().setControllerUpdateTiming({200ms, 1ms, 0ms}); }

    CQVBoard& board() { return m_rig.board(); }
    qvusb::emu::EmulatedDevice& device() { return m_rig.device(); }

    void writeImageFile(const std::string& text)
    {
        const std::string path = board().SAFirmUpdateGetProgFilename();
        ASSERT_FALSE(path.empty());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the update reads it.
        std::ofstream(path, std::ios::binary) << text;
    }

    void storeVersion(std::uint16_t version)
    {
        // The version is stored low byte first: 15 is written as 0x0F, 0x00. storedVersion
        // reassembles it in the same order.
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8)};
        std::uint32_t length = 2;
        ASSERT_TRUE(board().WritePrivateEEpromData(bytes, qvapi::kEepromControllerVersionOffset, &length,
                                                   qvapi::kPrivateEepromGuard));
    }
    std::uint16_t storedVersion()
    {
        std::uint8_t bytes[2] = {};
        std::uint32_t length = 2;
        EXPECT_TRUE(board().GetPrivateEEpromData(bytes, qvapi::kEepromControllerVersionOffset, &length,
                                                 qvapi::kPrivateEepromGuard));
        return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    }

    std::vector<std::uint8_t> controllerFlash()
    {
        std::vector<std::uint8_t> flash;
        // The flash is copied out inside the callback, so callers compare a snapshot rather than
        // the live emulator state.
        device().withControllerBootLoader([&](qvusb::emu::ControllerBootLoader& c) { flash = c.flash(); });
        return flash;
    }
    std::size_t channelRequests()
    {
        const auto log = device().requestLog();
        // A request counts when its code lies between kVendorChannelWrite and kVendorChannelClose.
        // A rise in this count shows that the update spoke to the controller.
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const qvusb::emu::LoggedRequest& r) {
            return r.request >= qvusb::kVendorChannelWrite && r.request <= qvusb::kVendorChannelClose;
        }));
    }

    ModulatorBoard m_rig;
};

TEST_F(ControllerUpdateTest, ProgramsVerifiesAndStoresTheVersionWithProgressToTheEnd)
{
    // upToDate starts TRUE, so EXPECT_FALSE only passes if the call really clears it.
    BOOL upToDate = TRUE;
    ASSERT_TRUE(board().SAFirmUpdateCheckVersion(&upToDate));
    EXPECT_FALSE(upToDate);
    // Two stretches with a gap, neither on a page boundary.
    const std::vector<std::uint8_t> low = pattern(3000, 7);
    const std::vector<std::uint8_t> high = pattern(300, 99);
    // The low stretch covers 0x10..0xBC7 and the high one 0x8105..0x8230. Both start and end
    // inside 128-byte pages, so partial pages must keep their 0xFF bytes.
    writeImageFile(hexText(0x0010, low) + hexText(0x8100 + 5, high) + endLine());
    ASSERT_TRUE(board().SAFirmUpdateProgFileValid());

    // Polled from another thread, as the station's dialog does.
    struct Seen {
        int state;
        int progress;
    };
    // Only this thread touches seen. result is read only after join, and done is atomic because
    // both threads use it during the update.
    std::vector<Seen> seen;
    std::atomic<bool> done{false};
    BOOL result = FALSE;
    std::thread update([&] {
        result = board().SAFirmUpdateProg();
        done = true;
    });
    while (!done) {
        seen.push_back({board().SAFirmUpdateGetStat(), board().SAFirmUpdateGetProgress()});
        std::this_thread::yield();
    }
    update.join();

    ASSERT_TRUE(result) << board().GetLastErrorString();
    EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_FINISHED);
    EXPECT_EQ(board().SAFirmUpdateGetProgress(), 100);
    // Every pair a poller saw belongs to the update's course: starting, identified, writing,
    // verifying, finished; within a phase the progress only grows.
    const std::vector<int> order = {UPDATE_STAT_IDLE, UPDATE_STAT_CONNECTED, UPDATE_STAT_WRITING,
                                    UPDATE_STAT_VERIFYING, UPDATE_STAT_FINISHED};
    std::size_t phase = 0;
    int last = 0;
    // A state may never go back in order. On entering a later state the progress floor resets to
    // 0: writing at 100 then verifying at 3 passes, but writing at 40 then writing at 30 fails.
    for (const Seen& s : seen) {
        const auto at = std::find(order.begin(), order.end(), s.state);
        ASSERT_NE(at, order.end()) << s.state;
        const auto index = static_cast<std::size_t>(at - order.begin());
        ASSERT_GE(index, phase);
        if (index > phase)
            last = 0;
        phase = index;
        EXPECT_GE(s.progress, last);
        EXPECT_LE(s.progress, 100);
        last = s.progress;
    }

    // The expected flash is all 0xFF except the two stretches, which shows the chip was erased and
    // no factory byte survived.
    std::vector<std::uint8_t> expected(64 * 1024, 0xFF);
    std::copy(low.begin(), low.end(), expected.begin() + 0x10);
    std::copy(high.begin(), high.end(), expected.begin() + 0x8105);
    EXPECT_TRUE(controllerFlash() == expected) << "the flash holds the image and nothing of the factory program";
    unsigned exits = 0;
    device().withControllerBootLoader([&](qvusb::emu::ControllerBootLoader& c) { exits = c.exits(); });
    EXPECT_EQ(exits, 1u) << "the controller was started";
    EXPECT_EQ(storedVersion(), 16);
    ASSERT_TRUE(board().SAFirmUpdateCheckVersion(&upToDate));
    EXPECT_TRUE(upToDate);
}

TEST_F(ControllerUpdateTest, TheLargerControllerTakesTheUpperHalfOfItsFlash)
{
    // With the 128 KiB model, 700 bytes at 0x1FC00 end at 0x1FEBB, inside the upper half. hexText
    // also writes a linear address record of 0x0001 for it.
    device().withControllerBootLoader([](qvusb::emu::ControllerBootLoader& c) { c.setModel(qvusb::emu::kController128k); });
    const std::vector<std::uint8_t> data = pattern(700, 5);
    writeImageFile(hexText(0x1FC00, data) + endLine());
    ASSERT_TRUE(board().SAFirmUpdateProg()) << board().GetLastErrorString();
    const std::vector<std::uint8_t> flash = controllerFlash();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1FC00));
    EXPECT_EQ(storedVersion(), 16);
}

TEST_F(ControllerUpdateTest, ADamagedFileIsRefusedBeforeTheControllerIsTouched)
{
    // This snapshot is the reference for every case; a refused file must leave the flash
    // unchanged.
    const std::vector<std::uint8_t> factory = controllerFlash();
    std::string badSum = hexText(0x100, pattern(64, 1));
    // The character just before the first CR is the last checksum digit of the first record.
    char& lastDigit = badSum[badSum.find('\r') - 1];
    lastDigit = lastDigit == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string text;
        // Only the case from 0xFFF8 needs this: its 16 bytes end at 0x10007, which fits a 128 KiB
        // controller but not this 64 KiB one. Only asking the controller settles that.
        bool identified; // the file was good enough to ask the controller which it is
    };
    const std::vector<Case> cases = {
        {"bad checksum", badSum + endLine(), false},
        {"bad record type", hexText(0, pattern(16, 1)) + hexLine(7, 0, {1}) + "\r\n" + endLine(), false},
        {"beyond every controller's flash", hexText(0x20000, pattern(16, 1)) + endLine(), false},
        {"beyond this controller's flash", hexText(0xFFF8, pattern(16, 1)) + endLine(), true},
        {"cut short", hexText(0, pattern(64, 1)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeImageFile(c.text);
        const std::size_t requestsBefore = channelRequests();
        EXPECT_FALSE(board().SAFirmUpdateProg());
        EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_FAILED);
        EXPECT_STRNE(board().GetLastErrorString(), "");
        // Channel traffic must grow exactly when the case needs identification; every other
        // failure stops before any request.
        EXPECT_EQ(channelRequests() > requestsBefore, c.identified);
        EXPECT_TRUE(controllerFlash() == factory);
        EXPECT_EQ(storedVersion(), 15);
    }
    // Removing the file makes the next update fail for lack of input while the state stays failed.
    std::remove(board().SAFirmUpdateGetProgFilename());
    EXPECT_FALSE(board().SAFirmUpdateProgFileValid());
    EXPECT_FALSE(board().SAFirmUpdateProg()) << "no file";
    EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_FAILED);
}

TEST_F(ControllerUpdateTest, AForeignControllerOrARefusedProgrammingModeEndInTheirStates)
{
    writeImageFile(hexText(0, pattern(256, 1)) + endLine());
    const std::vector<std::uint8_t> factory = controllerFlash();

    // This model's signature differs from 1E 96 42, which the boot loader reports for the default
    // model below. The update must stop after identifying it.
    device().withControllerBootLoader(
        [](qvusb::emu::ControllerBootLoader& c) { c.setModel({{0x1E, 0x95, 0x0F}, 128, 32 * 1024}); });
    EXPECT_FALSE(board().SAFirmUpdateProg());
    EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_WRONG_CONTROLLER);
    bool programming = true;
    device().withControllerBootLoader([&](qvusb::emu::ControllerBootLoader& c) { programming = c.programmingMode(); });
    EXPECT_FALSE(programming) << "a foreign controller is not put into programming mode";

    // The 64 KiB model is restored, so the failure that follows comes only from the refused
    // programming mode.
    device().withControllerBootLoader([](qvusb::emu::ControllerBootLoader& c) { c.setModel(qvusb::emu::kController64k); });
    device().faults().refuseProgrammingMode(true);
    EXPECT_FALSE(board().SAFirmUpdateProg());
    EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_NO_PROGRAMMING_MODE);
    EXPECT_TRUE(controllerFlash() == factory);
    EXPECT_EQ(storedVersion(), 15);
}

TEST_F(ControllerUpdateTest, ABoardThatLeavesHalfWayKeepsItsOldVersion)
{
    writeImageFile(hexText(0, pattern(2048, 1)) + endLine());
    // 2048 bytes are 16 pages of 128 bytes, so unplugging after 5 pages leaves the update part-way
    // through writing.
    device().faults().unplugAfterControllerPages(5);
    EXPECT_FALSE(board().SAFirmUpdateProg());
    EXPECT_EQ(board().SAFirmUpdateGetStat(), UPDATE_STAT_FAILED);

    std::string error;
    // After the power cycle the version is still 15 and the check reports not up to date. That
    // holds only if the version is written at the very end of a successful update.
    m_rig.powerCycle(error);
    useShortWaits();
    EXPECT_EQ(storedVersion(), 15);
    BOOL upToDate = TRUE;
    ASSERT_TRUE(board().SAFirmUpdateCheckVersion(&upToDate));
    EXPECT_FALSE(upToDate);
}

TEST_F(ControllerUpdateTest, TheBootLoaderDialogueGoesPageByPageWithItsProgress)
{
    CDevice channel;
    channel.Open(board().devicePath().c_str());
    qvapi::USBPort port(channel, 200ms, 1ms);
    ASSERT_TRUE(port.open());
    qvapi::Avr109Connection bootLoader(port);
    std::string id;
    std::array<std::uint8_t, 3> signature{};
    ASSERT_TRUE(bootLoader.readProgrammerId(id));
    EXPECT_EQ(id, "AVRBOOT");
    ASSERT_TRUE(bootLoader.readSignature(signature));
    EXPECT_EQ(signature, (std::array<std::uint8_t, 3>{0x1E, 0x96, 0x42}));
    ASSERT_TRUE(bootLoader.enterProgrammingMode());
    ASSERT_TRUE(bootLoader.eraseChip());
    // Page size 128 sets how programFlash and readFlash split the range into page-sized requests.
    bootLoader.setPageSize(128);

    // Bytes 0x90..0x1000 lie in pages 1..32: 32 pages, each reported once it is done.
    std::vector<std::uint8_t> image(64 * 1024, 0xFF);
    // Bytes 0x90 to 0x1000 inclusive are 0xF71 bytes. The first page is 0x90 / 128 = 1 and the
    // last is 0x1000 / 128 = 32, so total = 32 * 128 = 4096 and report i carries (i + 1) * 128.
    const std::vector<std::uint8_t> data = pattern(0x1000 - 0x90 + 1, 9);
    std::copy(data.begin(), data.end(), image.begin() + 0x90);
    std::vector<std::pair<std::size_t, std::size_t>> written;
    ASSERT_TRUE(bootLoader.programFlash(image, 0x90, 0x1000, [&](std::size_t done, std::size_t total) {
        written.emplace_back(done, total);
    }));
    ASSERT_EQ(written.size(), 32u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].first, (i + 1) * 128);
        EXPECT_EQ(written[i].second, 32u * 128u);
    }
    unsigned blocks = 0;
    device().withControllerBootLoader([&](qvusb::emu::ControllerBootLoader& c) { blocks = c.blocksWritten(); });
    EXPECT_EQ(blocks, 32u);

    std::vector<std::uint8_t> back(64 * 1024, 0);
    std::size_t reads = 0;
    ASSERT_TRUE(bootLoader.readFlash(back, 0x90, 0x1000, [&](std::size_t, std::size_t) { ++reads; }));
    EXPECT_EQ(reads, 32u);
    // Whole pages are read back, 0x80..0x107F, including the 0xFF bytes of the partial first and
    // last pages.
    EXPECT_TRUE(std::equal(image.begin() + 0x80, image.begin() + 0x1080, back.begin() + 0x80));
    // back was filled with 0, so 0x7F, in page 0, stays 0 only if the range's first page is where
    // reading starts.
    EXPECT_EQ(back[0x7F], 0) << "nothing outside the pages is read";

    // A page beyond the flash is refused by the boot loader, and said so.
    std::vector<std::uint8_t> larger(128 * 1024, 0);
    // Address 0x10000 lies past the 64 KiB flash, and the buffer is 128 KiB so that the address is
    // valid on the host side. The refusal must then come from the boot loader.
    EXPECT_FALSE(bootLoader.programFlash(larger, 0x10000, 0x10001, {}));
    EXPECT_NE(bootLoader.lastError().find("refused"), std::string::npos) << bootLoader.lastError();
}

TEST(ControllerUpdateBoards, ABoardWithoutTheControllerIsNotTouched)
{
    ModulatorBoard rig(44, kCableEntry);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    CQVBoard& board = rig.open();
    BOOL upToDate = FALSE;
    // upToDate starts FALSE, so a check that fails must still set it to TRUE on a board without
    // the controller.
    EXPECT_FALSE(board.SAFirmUpdateCheckVersion(&upToDate));
    EXPECT_TRUE(upToDate);
    EXPECT_STREQ(board.SAFirmUpdateGetProgFilename(), "");
    EXPECT_FALSE(board.SAFirmUpdateProg());
    EXPECT_EQ(board.SAFirmUpdateGetStat(), UPDATE_STAT_FAILED);
    // No channel open request may appear: nothing of the update reaches a board without the
    // controller.
    for (const qvusb::emu::LoggedRequest& r : rig.device().requestLog())
        EXPECT_NE(r.request, qvusb::kVendorChannelOpen);
}

// ---------------------------------------------------------------------------------------------
// The byte channel

TEST_F(ControllerUpdateTest, TheByteChannelTimesOutAndReportsFailedTransfers)
{
    CDevice channel;
    channel.Open(board().devicePath().c_str());
    qvapi::USBPort port(channel, 20ms, 1ms);
    // With a 20 ms read wait, a byte sent before the channel is opened is accepted but gets no
    // answer, so the read times out.
    std::uint8_t byte = 0;
    // Never opened: the controller hears nothing and says nothing.
    ASSERT_TRUE(port.sendByte('S'));
    EXPECT_FALSE(port.receiveByte(byte));
    EXPECT_EQ(port.lastError().text, "Timeout during COM-port read operation!");

    ASSERT_TRUE(port.open());
    ASSERT_TRUE(port.sendByte('p'));
    // After open, the boot loader answers 'p' with 'S'.
    ASSERT_TRUE(port.receiveByte(byte));
    EXPECT_EQ(byte, 'S');

    // A fresh stall is injected before each failing call, so each failing call's message can be
    // checked by itself; the write fault is set again before sendBytes.
    device().faults().injectControlFault(qvusb::kVendorChannelRead, qvusb::UsbResult::Stall);
    EXPECT_FALSE(port.receiveByte(byte));
    EXPECT_EQ(port.lastError().text, "Error reading byte to COM port!");
    device().faults().injectControlFault(qvusb::kVendorChannelWrite, qvusb::UsbResult::Stall);
    EXPECT_FALSE(port.sendByte('p'));
    EXPECT_EQ(port.lastError().text, "Error writing byte to COM port!");
    device().faults().injectControlFault(qvusb::kVendorChannelWrite, qvusb::UsbResult::Stall);
    const std::uint8_t two[2] = {'p', 'p'};
    EXPECT_FALSE(port.sendBytes(two, 2));
    EXPECT_EQ(port.lastError().text, "Error writing multiple bytes to COM port!");
    device().faults().injectControlFault(qvusb::kVendorChannelClose, qvusb::UsbResult::Stall);
    EXPECT_FALSE(port.close());
    EXPECT_EQ(port.lastError().text, "Close USB channel failed!");
    device().faults().injectControlFault(qvusb::kVendorChannelOpen, qvusb::UsbResult::Stall);
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.lastError().text, "Open USB channel failed!");
}

} // namespace
