// The driver's start sequence: controller firmware into a board that runs its loader, the
// default FPGA image and a reset for a board that runs its firmware, files named by the start
// file table and read from the data directory only.
#include "DeviceFileTable.h"
#include "DriverDevice.h"
#include "FakeUsbBackend.h"
#include "FirmwareDownload.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvusb {
namespace {

using namespace std::chrono_literals;
using test::ControlCall;
using test::ControlReply;
using test::FakeUsbBackend;
namespace fs = std::filesystem;

// valueNameOfPath turns this path into VID_1D50&PID_8044, the key every table below uses for the
// board.
constexpr const char* kPath = "\\\\?\\USB#VID_1D50&PID_8044#1-1#{5B2E7C41-9A3D-4F6B-8E17-C04D2A9F3B65}";

// One Intel HEX record with its checksum.
std::string record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data,
                   const char* lineEnd = "\r\n")
{
    // The checksum starts as the sum of the byte count, both address bytes and the type, kept to 8
    // bits.
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    char text[16];
    std::snprintf(text, sizeof(text), ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    for (const std::uint8_t b : data) {
        std::snprintf(text, sizeof(text), "%02X", b);
        line += text;
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // The two's complement of the sum; for the end-of-file record the sum is 1, so the line is
    // ":00000001FF".
    std::snprintf(text, sizeof(text), "%02X", static_cast<std::uint8_t>(-sum) & 0xFF);
    return line + text + lineEnd;
}

std::string endOfFile(const char* lineEnd = "\r\n")
{
    return record(1, 0, {}, lineEnd);
}

std::vector<std::uint8_t> bytes(std::size_t length, std::uint8_t seed)
{
    // Each byte steps by 3 from the seed, kept to 8 bits: bytes(3, 4) is 4, 7, 10.
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(seed + i * 3);
    return data;
}

void writeText(const fs::path& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before start reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// What the loader was sent: (address, data) per firmware-load request.
std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> loads(const FakeUsbBackend& usb)
{
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> result;
    // Only the loader's requests are kept, and each must be a vendor OUT request; its value
    // carries the address.
    for (const ControlCall& call : usb.callsFor(FirmwareDownloader::kLoadRequest)) {
        EXPECT_EQ(call.requestType, kVendorRequestOut);
        result.emplace_back(call.value, call.data);
    }
    return result;
}

// Every loader sequence begins with a write of 1 to 0xE600 and, when it finishes, ends with a
// write of 0 there.
const std::pair<std::uint16_t, std::vector<std::uint8_t>> kHold{0xE600, {1}};
const std::pair<std::uint16_t, std::vector<std::uint8_t>> kRun{0xE600, {0}};

class StartSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX, so each test gets its own root holding a data directory and
        // a sibling outside it.
        std::string pattern = (fs::temp_directory_path() / "qvusb-start-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "data");
        fs::create_directories(m_root / "elsewhere");
        // Bulk OUT transfers complete without the test driving them, so an FPGA image goes out
        // during start.
        m_usb.setAutoCompleteOut(true);
    }
    void TearDown() override
    {
        // The device goes before the directory it reads from is removed.
        m_device.reset();
        fs::remove_all(m_root);
    }

    NtStatus start(const std::string& table, std::uint16_t release, bool optional = false)
    {
        std::string error;
        auto files = DeviceFileTable::parse(table, error);
        EXPECT_TRUE(files) << error;
        // The release the fake reports decides the path start takes: a board running its loader or
        // one running its firmware.
        m_usb.release = release;
        // The third field is the data directory, the only place start files are taken from.
        DriverConfig config{750ms, 0ms, (m_root / "data").string(), 200ms};
        config.startFiles = std::make_shared<const DeviceFileTable>(*files);
        config.startFilesOptional = optional;
        config.report = [this](const std::string& line) { m_reports.push_back(line); };
        m_device = std::make_unique<DriverDevice>(m_usb, config);
        m_device->setName(kPath);
        // The name is set before start because the table key comes from the device path.
        return m_device->start();
    }

    bool reported(const std::string& part) const
    {
        // Matches any substring of any line since the last clear; tests that do not clear between
        // cases accept a line from any case.
        for (const std::string& line : m_reports) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    fs::path m_root;
    FakeUsbBackend m_usb;
    std::unique_ptr<DriverDevice> m_device;
    std::vector<std::string> m_reports;
};

TEST_F(StartSequence, LoaderGetsTheRecordsInFileOrderBetweenCpuHoldAndRelease)
{
    // 70 bytes exceed the 64-byte piece the default endpoint zero takes, so this record must be
    // split.
    const auto long70 = bytes(70, 1);
    const std::string hex = record(0, 0x0100, bytes(16, 9)) + record(0, 0x0000, bytes(3, 4)) +
                            record(0, 0x0200, long70) + record(0, 0x1FF8, bytes(8, 7)) +
                            record(0, 0x2000, bytes(4, 2)) + endOfFile();
    writeText(m_root / "data" / "fx2.qvxhex", hex);
    // The key is written in lower case here; lookup ignores case, so it still names this board.
    EXPECT_EQ(start("[DefaultHexFiles]\nvid_1d50&pid_8044 = fx2.qvxhex\n", kReleaseLoader), STATUS_SUCCESS);
    EXPECT_TRUE(m_device->isReady());
    EXPECT_FALSE(m_device->hasPlayPipeline());

    // Records go in file order, not address order. The 70 bytes at 0x0200 become 64 there and 6 at
    // 0x0200 + 64 = 0x0240. The record at 0x2000 is not sent at all, while the one at 0x1FF8 that
    // ends at 0x1FFF is.
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> expected = {
        kHold,
        {0x0100, bytes(16, 9)},
        {0x0000, bytes(3, 4)},
        {0x0200, {long70.begin(), long70.begin() + 64}},
        {0x0240, {long70.begin() + 64, long70.end()}},
        {0x1FF8, bytes(8, 7)},
        kRun,
    };
    EXPECT_EQ(loads(m_usb), expected);
    // No request other than the loader's: no FPGA image and no reset for a loader board.
    EXPECT_EQ(m_usb.controlCalls().size(), expected.size()); // nothing but the loader's request
    EXPECT_TRUE(reported("above 0x1FFF"));
}

TEST_F(StartSequence, SmallerEndpointZeroGivesSmallerPiecesEachWithItsOwnAddress)
{
    m_usb.ep0MaxPacket = 16;
    // A file with bare "\n" line ends is read as well.
    writeText(m_root / "data" / "fx2.qvxhex", record(0, 0x0010, bytes(40, 5)) + endOfFile("\n"));
    ASSERT_EQ(start("[DefaultHexFiles]\nVID_1D50&PID_8044=fx2.qvxhex\n", kReleaseLoader), STATUS_SUCCESS);
    const auto data = bytes(40, 5);
    // 40 bytes at 0x0010 with 16-byte pieces: 16 at 0x0010, 16 at 0x0020 and the last 8 at 0x0030.
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> expected = {
        kHold,
        {0x0010, {data.begin(), data.begin() + 16}},
        {0x0020, {data.begin() + 16, data.begin() + 32}},
        {0x0030, {data.begin() + 32, data.end()}},
        kRun,
    };
    EXPECT_EQ(loads(m_usb), expected);
}

TEST_F(StartSequence, DamagedFirmwareIsRefusedBeforeTheCpuIsHeld)
{
    std::string badChecksum = record(0, 0x0000, bytes(4, 1));
    // The line ends with "\r\n", so this is the last checksum digit; it becomes '1' if it was '0'
    // and '0' otherwise, so it always changes.
    badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"bad checksum", record(0, 0x0100, bytes(2, 1)) + badChecksum + endOfFile()},
        {"unknown record type", record(0, 0x0100, bytes(2, 1)) + record(3, 0, bytes(4, 0)) + endOfFile()},
        {"no end-of-file record", record(0, 0x0100, bytes(2, 1))},
        {"not a HEX file", std::string("firmware\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls and reports are cleared per case, so every check below speaks of this case alone.
        m_usb.clearControlCalls();
        m_reports.clear();
        writeText(m_root / "data" / "fx2.qvxhex", c.text);
        EXPECT_EQ(start("[DefaultHexFiles]\nVID_1D50&PID_8044=fx2.qvxhex\n", kReleaseLoader),
                  STATUS_INVALID_IMAGE_FORMAT);
        // Not even the hold request goes out: the whole file is checked before anything is sent.
        EXPECT_TRUE(m_usb.controlCalls().empty());
        EXPECT_FALSE(m_device->isReady());
        EXPECT_EQ(m_device->open(), STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_TRUE(reported("nothing loaded"));
    }
}

TEST_F(StartSequence, AFailingLoadStopsThereAndLeavesTheCpuHeld)
{
    writeText(m_root / "data" / "fx2.qvxhex",
              record(0, 0x0000, bytes(8, 1)) + record(0, 0x0008, bytes(8, 2)) + record(0, 0x0010, bytes(8, 3)) +
                  endOfFile());
    // Scripted replies are used in order: the hold and the first record succeed, and the third
    // request finds the device gone.
    m_usb.scriptReply(FirmwareDownloader::kLoadRequest, ControlReply{});
    m_usb.scriptReply(FirmwareDownloader::kLoadRequest, ControlReply{});
    m_usb.scriptReply(FirmwareDownloader::kLoadRequest, ControlReply{UsbResult::NoDevice, std::nullopt});
    EXPECT_EQ(start("[DefaultHexFiles]\nVID_1D50&PID_8044=fx2.qvxhex\n", kReleaseLoader), STATUS_DEVICE_REMOVED);
    const auto sent = loads(m_usb);
    // Hold, the record at 0x0000 and the one at 0x0008: the third record never goes out.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.front(), kHold);
    EXPECT_EQ(sent.back().first, 0x0008); // the failed one; nothing after it, no release
    EXPECT_FALSE(m_device->isReady());
}

TEST_F(StartSequence, FilesAreTakenFromTheTableAndTheDataDirectoryOnly)
{
    // The file outside is a valid HEX file, so each refusal below comes from where the file is,
    // not from its content.
    writeText(m_root / "elsewhere" / "fx2.qvxhex", record(0, 0, bytes(4, 1)) + endOfFile());
    // The link itself lies inside the data directory but leads out of it.
    fs::create_symlink(m_root / "elsewhere" / "fx2.qvxhex", m_root / "data" / "link.qvxhex");
    const std::string outside = (m_root / "elsewhere" / "fx2.qvxhex").string();
    struct Case {
        const char* name;
        std::string table;
        NtStatus status;
    };
    // PID_8052 is another board kind; a loader board needs a [DefaultHexFiles] entry, so an FPGA
    // entry does not count; an absolute path, "..", and the link all resolve outside; a missing
    // file inside is simply not found.
    const Case cases[] = {
        {"no entry for the board kind", "[DefaultHexFiles]\nVID_1D50&PID_8052=fx2.qvxhex\n", STATUS_OBJECT_NAME_NOT_FOUND},
        {"an entry in the other section", "[DefaultFpgaFiles]\nVID_1D50&PID_8044=fx2.qvxhex\n",
         STATUS_OBJECT_NAME_NOT_FOUND},
        {"absolute path outside", "[DefaultHexFiles]\nVID_1D50&PID_8044=" + outside + "\n", STATUS_ACCESS_DENIED},
        {"dot-dot out", "[DefaultHexFiles]\nVID_1D50&PID_8044=../elsewhere/fx2.qvxhex\n", STATUS_ACCESS_DENIED},
        {"link out", "[DefaultHexFiles]\nVID_1D50&PID_8044=link.qvxhex\n", STATUS_ACCESS_DENIED},
        {"missing inside", "[DefaultHexFiles]\nVID_1D50&PID_8044=none.qvxhex\n", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_usb.clearControlCalls();
        EXPECT_EQ(start(c.table, kReleaseLoader), c.status);
        // Whatever the refusal, no request reaches the device.
        EXPECT_TRUE(m_usb.controlCalls().empty());
        EXPECT_EQ(m_device->open(), STATUS_DEVICE_NOT_CONNECTED);
    }
    // Reports are not cleared between the cases, so these lines may come from any of them.
    EXPECT_TRUE(reported("no [DefaultHexFiles] file for VID_1D50&PID_8044"));
    EXPECT_TRUE(reported("outside the data directory"));
}

// The emulator's table names no controller firmware: with its entries optional, a board its table
// leaves out comes up as it is, while a file it names must still be there and inside.
TEST_F(StartSequence, OptionalEntriesLeaveABoardTheTableDoesNotNameAsItIs)
{
    struct Case {
        const char* name;
        std::string table;
        std::uint16_t release;
        NtStatus status;
    };
    // Only an entry that names a file is still checked: a loader board with no firmware entry and
    // a running board of a kind the table leaves out both come up, but a named file that is
    // missing fails even with optional entries.
    const Case cases[] = {
        {"loader without firmware", "[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n", kReleaseLoader,
         STATUS_SUCCESS},
        {"running board of another kind", "[DefaultFpgaFiles]\nVID_1D50&PID_8052=dvbt.qvxpof\n", kReleaseFirmware,
         STATUS_SUCCESS},
        {"named but missing", "[DefaultFpgaFiles]\nVID_1D50&PID_8044=none.qvxpof\n", kReleaseFirmware,
         STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_usb.clearControlCalls();
        EXPECT_EQ(start(c.table, c.release, true), c.status);
        EXPECT_EQ(m_device->isReady(), c.status == STATUS_SUCCESS);
        // No case loads firmware or starts an FPGA image.
        EXPECT_TRUE(m_usb.callsFor(FirmwareDownloader::kLoadRequest).empty());
        EXPECT_TRUE(m_usb.callsFor(kVendorFpgaConfigStart).empty());
    }
}

TEST_F(StartSequence, RunningBoardGetsItsDefaultImageThenAResetThenItsPipelines)
{
    const auto image = bytes(150000, 3);
    {
        std::ofstream file(m_root / "data" / "dvbt.qvxpof", std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    ASSERT_EQ(start("[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n", kReleaseFirmware), STATUS_SUCCESS);
    EXPECT_TRUE(m_device->isReady());
    EXPECT_TRUE(m_device->hasPlayPipeline());
    EXPECT_TRUE(m_device->hasRecordPipeline());
    // The bulk OUT stream must carry the image byte for byte.
    EXPECT_EQ(m_usb.receivedOut(), image);
    std::vector<std::uint8_t> requests;
    for (const ControlCall& call : m_usb.controlCalls())
        requests.push_back(call.request);
    // The image is started and its status checked before the reset, and both pipelines are
    // switched off after it.
    const std::vector<std::uint8_t> expected = {kVendorFpgaConfigStart, kVendorFpgaConfigStatus, kVendorResetDevice,
                                                kVendorPlayOff, kVendorRecordOff};
    EXPECT_EQ(requests, expected);
}

TEST_F(StartSequence, RunningBoardOutcomes)
{
    // Any bytes do as an image here; the cases differ only in the table and in the scripted status
    // replies.
    writeText(m_root / "data" / "dvbt.qvxpof", "image");
    struct Case {
        const char* name;
        std::string table;
        unsigned refusals;
        NtStatus status;
        bool ready;
        std::size_t resets;
    };
    // With five refusals scripted no reset is sent; with four, the next status request finds no
    // scripted refusal and a reset follows, as in the test above.
    const Case cases[] = {
        // The library sees the FPGA unconfigured and loads another image itself.
        {"refused in every attempt", "[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n", 5, STATUS_SUCCESS, true, 0},
        {"refused four times", "[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n", 4, STATUS_SUCCESS, true, 1},
        {"no entry: the board does not start", "[DefaultHexFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n", 0,
         STATUS_OBJECT_NAME_NOT_FOUND, false, 0},
        {"missing file", "[DefaultFpgaFiles]\nVID_1D50&PID_8044=none.qvxpof\n", 0, STATUS_OBJECT_NAME_NOT_FOUND, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_usb.clearControlCalls();
        // Each scripted status reply is the one byte 0, a refusal of the image.
        for (unsigned i = 0; i < c.refusals; ++i)
            m_usb.scriptReply(kVendorFpgaConfigStatus, ControlReply{UsbResult::Success, std::vector<std::uint8_t>{0}});
        EXPECT_EQ(start(c.table, kReleaseFirmware), c.status);
        EXPECT_EQ(m_device->isReady(), c.ready);
        // The reset is sent only once the image is accepted.
        EXPECT_EQ(m_usb.callsFor(kVendorResetDevice).size(), c.resets);
        // The pipelines are there whatever became of the image.
        EXPECT_TRUE(m_device->hasPlayPipeline());
    }
    // Reports accumulate over the cases; the refusal cases produce this line.
    EXPECT_TRUE(reported("refused its default image"));
}

TEST(StartWithoutTable, BoardsComeUpAsTheyAre)
{
    for (const std::uint16_t release : {kReleaseLoader, kReleaseFirmware}) {
        FakeUsbBackend usb;
        usb.release = release;
        // With the default configuration there is no start file table, so neither kind of board is
        // loaded.
        DriverDevice device(usb);
        device.setName(kPath);
        EXPECT_EQ(device.start(), STATUS_SUCCESS);
        EXPECT_TRUE(device.isReady());
        EXPECT_TRUE(usb.callsFor(FirmwareDownloader::kLoadRequest).empty());
        EXPECT_TRUE(usb.callsFor(kVendorFpgaConfigStart).empty());
    }
}

TEST(DeviceFileTableText, ValuesAndErrors)
{
    std::string error;
    // Comment lines starting with '#' or ';', a blank line, "\r\n" ends, spaces around names,
    // values and inside brackets, and a name in mixed case all have to be accepted.
    const auto table = DeviceFileTable::parse("# comment\n; another\n\n[DefaultHexFiles]\r\n"
                                              "  VID_1d50&PID_8044 =  a b.qvxhex  \r\n"
                                              "[ DefaultFpgaFiles ]\nVID_1D50&PID_8052=/x/y.qvxpof\n",
                                              error);
    ASSERT_TRUE(table) << error;
    // Spaces around the value are trimmed, but the one inside it is kept.
    EXPECT_EQ(table->file(StartFileKind::ControllerFirmware, "VID_1D50&PID_8044"), "a b.qvxhex");
    // Lookup ignores case, and an absolute path is stored as written; where it leads is checked
    // only at start.
    EXPECT_EQ(table->file(StartFileKind::FpgaImage, "vid_1d50&pid_8052"), "/x/y.qvxpof");
    EXPECT_EQ(table->file(StartFileKind::FpgaImage, "VID_1D50&PID_8044"), std::nullopt);
    // Entries from both sections count together.
    EXPECT_EQ(table->size(), 2u);

    struct Case {
        const char* text;
        const char* error;
    };
    // Line numbers count blank lines too, as the third case shows; a duplicate is found even when
    // the two names differ in case.
    const Case cases[] = {
        {"[DefaultHexFile]\n", "line 1: unknown section"},
        {"VID_1D50&PID_8044=a\n", "line 1: a value before the first section"},
        {"[DefaultHexFiles]\n\nVID_1D50&PID_80=a\n", "line 3: 'VID_1D50&PID_80' is no board kind"},
        {"[DefaultHexFiles]\nVID_1D50&PID_8044\n", "line 2: neither a section nor NAME=FILE"},
        {"[DefaultHexFiles]\nVID_1D50&PID_8044=\n", "line 2: VID_1D50&PID_8044 names no file"},
        {"[DefaultHexFiles]\nVID_1D50&PID_8044=a\nvid_1d50&pid_8044=b\n", "line 3: VID_1D50&PID_8044 is named twice"},
        {"[DefaultHexFiles\n", "line 1: a section header without its ']'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        error.clear();
        EXPECT_FALSE(DeviceFileTable::parse(c.text, error));
        // rfind at position 0 succeeds only when the message begins with the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(DeviceFileTableText, ValueNameOfADevicePath)
{
    EXPECT_EQ(DeviceFileTable::valueNameOfPath(kPath), "VID_1D50&PID_8044");
    // The kind is upper-cased whatever the case in the path: 80ab becomes 80AB.
    EXPECT_EQ(DeviceFileTable::valueNameOfPath("\\\\?\\usb#vid_1d50&pid_80ab#1-2#{x}"), "VID_1D50&PID_80AB");
    // A path without a PID part yields an empty name.
    EXPECT_EQ(DeviceFileTable::valueNameOfPath("\\\\?\\USB#VID_1D50"), "");
    // Both numbers are written as four upper-case hex digits.
    EXPECT_EQ(DeviceFileTable::valueName(0x1D50, 0x8061), "VID_1D50&PID_8061");
}

TEST(DeviceFileTableText, AMissingFileIsAnEmptyTable)
{
    bool missing = false;
    std::string error;
    // A missing file is no error: load returns an empty table and sets the flag.
    const auto table = DeviceFileTable::load("/nonexistent/qvusb.conf", missing, error);
    ASSERT_TRUE(table);
    EXPECT_TRUE(missing);
    EXPECT_EQ(table->size(), 0u);
}

} // namespace
} // namespace qvusb
