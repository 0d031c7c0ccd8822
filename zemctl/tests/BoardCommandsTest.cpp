// zemctl boards and zemctl regs through the real executable, against boards of the device
// emulator served by the driver inside this test process, on a store of the test's own.

#include "TestSupport.h"

#include "DriverProcess.h"
#include "HexText.h"

#include "zemctl/BoardListing.h"
#include "zemctl/RegsCommand.h"
#include "engine/RegisterLines.h"

#include "qvapi/Device.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/tests/EmulatedDriver.h"
#include "qvapi/tests/UnreadCapture.h"

#include <qvusb/QvUsbProtocol.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using namespace zemctl;
using namespace zemctl::test;

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class BoardCommands : public testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_storeName = "ZEMCTLTEST_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        qvapi::CQVDevices::removeObjects(m_storeName);
        for (const char* name : {"QVAPI_STORE_NAME", "QVUSB_RUNTIME_DIR", "QVUSB_DATA_DIR"}) {
            const char* value = std::getenv(name);
            m_savedEnvironment.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("QVAPI_STORE_NAME", m_storeName.c_str(), 1);
    }

    void TearDown() override
    {
        m_list.reset();
        m_devices.reset();
        m_driver.reset();
        qvapi::CQVDevices::removeObjects(m_storeName);
        // The driver fixture and the tests point the library at their directories; later tests
        // start from the environment they found.
        for (const auto& [name, value] : m_savedEnvironment) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    void startBoards(std::vector<std::uint16_t> types)
    {
        m_driver = std::make_unique<qvapi::test::EmulatedDriver>(std::move(types));
        std::string error;
        ASSERT_TRUE(m_driver->start(error)) << error;
    }

    // Has the driver load a stand-in configuration into the FPGA of board `index`, as the
    // station does before it plays or records; the emulated FPGA takes any image.
    void configureFpga(std::size_t index)
    {
        const std::string name = "zemctl-test.qvxcfg";
        {
            std::ofstream image(m_driver->dataDirectory() + "/" + name, std::ios::binary);
            image << std::string(4096, '\x5A');
        }
        CDevice device;
        device.Open(m_driver->devicePath(index).c_str());
        std::uint32_t returned = 0;
        ASSERT_TRUE(device.IoControl(qvusb::IOCTL_QV_LOAD_FPGA_FILE, name.c_str(), static_cast<std::uint32_t>(name.size() + 1),
                                     nullptr, &returned));
    }

    // This process's view of the store the zemctl runs work on.
    CQvDeviceList& list()
    {
        if (!m_list) {
            m_devices = std::make_unique<qvapi::CQVDevices>(m_storeName);
            m_list = std::make_unique<CQvDeviceList>(*m_devices);
        }
        return *m_list;
    }

    std::string m_storeName;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_savedEnvironment;
    std::unique_ptr<qvapi::test::EmulatedDriver> m_driver;
    std::unique_ptr<qvapi::CQVDevices> m_devices;
    std::unique_ptr<CQvDeviceList> m_list;
};

TEST_F(BoardCommands, WithoutBoardsTheListSaysSoAndRegsShowsTheDemoBoard)
{
    TempDir emptyRuntime;
    ::setenv("QVUSB_RUNTIME_DIR", emptyRuntime.path().c_str(), 1);

    ProcessResult r = runZemctl({"boards"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "No boards found.\n");

    r = runZemctl({"boards", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"boards\": []")) << r.out;

    r = runZemctl({"regs"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> expected = {
        "Registers of the demo board:",
        "0x00 : 08.01.60.01 : Record Config",
        "0x04 : 08.06.48.45 : Play Config",
        "0x08 : 02.62.5A.00 : Output file bitrate",
        "0x0C : 02.62.5A.00 : Output bitrate",
        "0x10 : 00.00.00.01 : Output burstSize",
        "0x1C : 00.40.00.3C : Status & Error",
        "0x20 : 00.06.0A.1B : Bitrate Byte Count",
        "0x24 : 00.29.32.E0 : Bitrate Time Interval",
        "0x28 : 00.00.00.00 : Data Errors",
        "0x2C : 00.00.00.00 : Sync Errors",
        "0x30 : 00.00.00.00 : Record Fifo Usage",
        "0x34 : 00.00.00.00 : Play Fifo Usage",
        "0x3C : 00.00.00.40 : Pid Table Size",
    };
    EXPECT_EQ(splitLines(r.out), expected);

    r = runZemctl({"regs", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "there is no board 0")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(BoardCommands, ListsEveryStandardOfEveryBoard)
{
    startBoards({44, 52});
    ProcessResult r = runZemctl({"boards"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0].rfind("#  Name", 0), 0u) << lines[0];
    struct Row {
        const char* name;
        const char* model;
        const char* type;
    };
    const Row rows[] = {{"QVMAUSB ATSC-8VSB", "QVMBUSB", "44"},
                        {"QVMAUSB DVB-C", "QVMAUSB", "44"},
                        {"QVMAUSB DVB-T/H", "QVMCUSB", "44"},
                        {"QVMAUSB ISDB-T", "QVMDUSB", "44"},
                        {"QVSAUSB DVB-S/S2/DSNG", "QVSAUSB", "52"}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string& line = lines[i + 1];
        EXPECT_EQ(line.rfind(std::to_string(i) + " ", 0), 0u) << line;
        for (const char* part : {rows[i].name, rows[i].model, rows[i].type, "Port ", "free"})
            EXPECT_TRUE(contains(line, part)) << part << " missing in: " << line;
    }

    r = runZemctl({"boards", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* part : {"\"displayName\": \"QVMAUSB DVB-C\"", "\"modelName\": \"QVMDUSB\"", "\"instances\": 4",
                             "\"instance\": 4", "\"deviceType\": 52", "\"inUse\": false", "\"ownerProcessId\": null"})
        EXPECT_TRUE(contains(r.out, part)) << part << " missing in:\n" << r.out;
}

TEST_F(BoardCommands, RegsReadsTheBoardAndGivesItBack)
{
    startBoards({44});
    configureFpga(0);
    const ProcessResult r = runZemctl({"regs", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The words as the device holds them now (the emulator's clock stands still in this test).
    QVREGISTRY device{};
    for (unsigned word = 0; word < 16; ++word)
        device.words[word] = m_driver->device(0).registerWord(word);
    std::vector<std::string> expected = {"Registers of board 2 (QVMAUSB DVB-T/H, "};
    const std::vector<std::string> registerLines = zem::engine::RegisterLines::of(device);
    expected.insert(expected.end(), registerLines.begin(), registerLines.end());

    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 14u) << r.out;
    EXPECT_EQ(lines[0].rfind(expected[0], 0), 0u) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), registerLines);
    EXPECT_EQ(lines[13], "0x3C : 00.00.00.40 : Pid Table Size");

    // The claim ended with the run: every standard of the board is free again.
    _SBoardOpenParams params{};
    int entries = 0;
    for (BOOL more = list().GetFirstBoard(&params); more; more = list().GetNextBoard(&params), ++entries)
        EXPECT_TRUE(list().IsBoardFree(&params)) << params.index;
    EXPECT_EQ(entries, 4);
}

// A board is named alike in every command: by its number in the listing, or by its serial number
// as listed or in hexadecimal as the play sink's file name has it; a serial names the board's
// first standard.
TEST_F(BoardCommands, RegsTakesTheBoardsNumberOrItsSerialInEveryForm)
{
    startBoards({44});
    configureFpga(0);
    const std::string first = "Registers of board 0 (QVMAUSB ATSC-8VSB, ";
    const std::pair<const char*, std::string> cases[] = {
        {"2", "Registers of board 2 (QVMAUSB DVB-T/H, "},
        {"349335191553", first},
        {"0x5156000001", first},
        {"005156000001", first}, // as in play-005156000001.ts
    };
    for (const auto& [name, heading] : cases) {
        SCOPED_TRACE(name);
        const ProcessResult r = runZemctl({"regs", name});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(heading, 0), 0u) << r.out;
    }
    const ProcessResult r = runZemctl({"regs", "0x5156000002"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "zemctl: there is no board with serial number 0x5156000002 ('zemctl boards' lists them)\n");
}

TEST_F(BoardCommands, ABoardInUseByAnotherProcessIsShownAndLeftAlone)
{
    startBoards({44, 52});
    configureFpga(1);
    ASSERT_EQ(runZemctl({"boards"}).exitCode, 0);

    // This process takes the four-standard board, as a station would.
    _SBoardOpenParams first{};
    ASSERT_TRUE(list().GetFirstBoard(&first));
    ASSERT_TRUE(list().SetBoardUsed(&first, TRUE));
    const std::string owner = "in use by process " + std::to_string(::getpid());

    ProcessResult r = runZemctl({"boards"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    for (std::size_t i = 1; i <= 4; ++i)
        EXPECT_TRUE(contains(lines[i], owner)) << lines[i];
    EXPECT_TRUE(contains(lines[5], "free")) << lines[5];

    r = runZemctl({"boards", "--json"});
    EXPECT_TRUE(contains(r.out, "\"ownerProcessId\": " + std::to_string(::getpid()))) << r.out;

    for (const char* number : {"0", "3"}) {
        r = runZemctl({"regs", number});
        EXPECT_EQ(r.exitCode, 1) << number;
        EXPECT_TRUE(contains(r.err, owner)) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // Without a number the first free board is read.
    r = runZemctl({"regs"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Registers of board 4 (QVSAUSB DVB-S/S2/DSNG", 0), 0u) << r.out;

    // The refused runs did not take the claim away from its owner.
    std::uint32_t pid = 0;
    EXPECT_TRUE(list().GetBoardProcessID(&first, &pid));
    EXPECT_EQ(pid, static_cast<std::uint32_t>(::getpid()));
    list().SetBoardUsed(&first, FALSE);
}

TEST_F(BoardCommands, ABoardWithoutFpgaConfigurationIsReportedAndGivenBack)
{
    startBoards({52});
    const ProcessResult r = runZemctl({"regs", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "the FPGA of board 0 (QVSAUSB DVB-S/S2/DSNG, Hub 0, Port 1) is not configured")) << r.err;
    EXPECT_EQ(r.out, "");
    _SBoardOpenParams params{};
    ASSERT_TRUE(list().GetFirstBoard(&params));
    EXPECT_TRUE(list().IsBoardFree(&params));
}

// The documented start of a board from its loader, through the real daemon: `qvusbd --emulate
// 44:loader,52:loader --config FILE`. Board 44 gets its controller firmware and comes back running
// it with its default FPGA image, and `zemctl boards` lists it as the running board; board 52's
// firmware is named outside the data directory, so it is refused and nobody sees the board.
TEST_F(BoardCommands, ABoardArrivingInItsLoaderIsListedRunningItsFirmware)
{
    TempDir root;
    const std::string data = root.path() + "/data";
    const std::string runtime = root.path() + "/run";
    std::filesystem::create_directories(data);
    std::vector<std::uint8_t> firmware(300);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(0x3C ^ (i * 5));
    writeText(data + "/fx2.qvxhex", qvusb::test::hexText(0, firmware));
    writeText(root.path() + "/outside.qvxhex", qvusb::test::hexText(0, firmware));
    writeText(data + "/dvbt.qvxpof", std::string(8192, '\x5A'));
    const std::string config = root.path() + "/qvusb.conf";
    writeText(config, "[DefaultHexFiles]\nVID_1D50&PID_8044=fx2.qvxhex\nVID_1D50&PID_8052=../outside.qvxhex\n"
                      "[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\nVID_1D50&PID_8052=dvbt.qvxpof\n");
    ::setenv("QVUSB_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QVUSB_DATA_DIR", data.c_str(), 1);

    qvusb::test::DriverProcess daemon(runtime, data);
    const std::string started = daemon.start("44:loader,52:loader", 1, {"--config", config});
    ASSERT_EQ(started, "");
    bool refused = false;
    for (int attempt = 0; attempt < 500 && !refused; ++attempt) {
        refused = contains(daemon.log(), "outside the data directory");
        if (!refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(refused) << daemon.log();

    // Board 44 leaves its loader and comes back running its firmware on the daemon's threads: the
    // list shows it once that is done (bounded wait for a loaded machine).
    ProcessResult r;
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 100 && lines.size() < 5; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = runZemctl({"boards"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        lines = splitLines(r.out);
    }
    ASSERT_EQ(lines.size(), 5u) << r.out;
    const char* standards[] = {"QVMAUSB ATSC-8VSB", "QVMAUSB DVB-C", "QVMAUSB DVB-T/H", "QVMAUSB ISDB-T"};
    for (std::size_t i = 0; i < std::size(standards); ++i) {
        EXPECT_TRUE(contains(lines[i + 1], standards[i])) << lines[i + 1];
        EXPECT_TRUE(contains(lines[i + 1], " 44 ")) << lines[i + 1];
    }
    EXPECT_FALSE(contains(r.out, "QVSAUSB")) << r.out;

    r = runZemctl({"boards", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t running = 0;
    for (std::size_t at = r.out.find("\"deviceRelease\": 2"); at != std::string::npos;
         at = r.out.find("\"deviceRelease\": 2", at + 1))
        ++running;
    EXPECT_EQ(running, 4u) << r.out;
    EXPECT_FALSE(contains(r.out, "\"deviceType\": 52")) << r.out;

    // Its FPGA holds the default image: the register words can be read.
    r = runZemctl({"regs", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Registers of board 2 (QVMAUSB DVB-T/H, ")) << r.out;
    EXPECT_TRUE(daemon.stop());
}

// A transport stream of `count` packets on two PIDs, each packet filled with its own number.
Bytes packetFile(std::size_t count)
{
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes p =
            packet(0x100 + static_cast<int>(i % 2), static_cast<int>(i / 2), 188, static_cast<std::uint8_t>(i % 71));
        data.insert(data.end(), p.begin(), p.end());
    }
    return data;
}

// What the board put on its output without the null packets it sent around and between the file.
Bytes withoutNullPackets(const Bytes& output)
{
    Bytes kept;
    for (std::size_t at = 0; at + 188 <= output.size(); at += 188) {
        const bool null = output[at] == 0x47 && (output[at + 1] & 0x1F) == 0x1F && output[at + 2] == 0xFF;
        if (!null)
            kept.insert(kept.end(), output.begin() + static_cast<std::ptrdiff_t>(at),
                        output.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
    return kept;
}

// A fresh build serves emulated boards that work as they are: `qvusbd --emulate 44 --play-sink
// DIR --runtime-dir R`, then zemctl with nothing but the runtime directory set plays a file, reads
// the registers and shows the modulator. The board arrives with its default FPGA image, and
// daemon and client find the emulator's images of the build without a file written by hand.
TEST_F(BoardCommands, EmulatedBoardsWorkWithTheImagesOfTheBuild)
{
    TempDir root;
    const std::string runtime = root.path() + "/run";
    const std::string sink = root.path() + "/sink";
    std::filesystem::create_directories(sink);
    ::unsetenv("QVUSB_DATA_DIR");
    qvusb::test::DriverProcess daemon(runtime, root.path() + "/log");
    ASSERT_EQ(daemon.start("44", 1, {"--play-sink", sink}), "");
    ::setenv("QVUSB_RUNTIME_DIR", runtime.c_str(), 1);

    const Bytes file = packetFile(8000); // above the 1 MiB a file played more than once needs
    const std::string path = root.path() + "/packets.ts";
    writeFile(path, file);
    ProcessResult r = runZemctl({"play", path, "--passes", "2", "--bitrate", "100000000"});
    ASSERT_EQ(r.exitCode, 0) << r.err << daemon.log();
    EXPECT_EQ(r.out.rfind("played 2 passes of " + path + " on board 0 (QVMAUSB ATSC-8VSB, ", 0), 0u) << r.out;
    Bytes twice = file;
    twice.insert(twice.end(), file.begin(), file.end());
    EXPECT_TRUE(withoutNullPackets(readFile(sink + "/play-005156000001.ts")) == twice);

    r = runZemctl({"regs", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Registers of board 0 (QVMAUSB ATSC-8VSB, ")) << r.out;
    EXPECT_TRUE(contains(r.out, " : Play Config")) << r.out;

    r = runZemctl({"modulator", "2", "show"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Modulator of board 2 (QVMAUSB DVB-T/H, ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nStart-up settings:\n")) << r.out;
    EXPECT_TRUE(daemon.stop());
}

// The "driverCounters" member of the entries of one board in `zemctl boards --json` output.
std::vector<std::string> countersOfBoard(const std::string& json, const std::string& model)
{
    std::vector<std::string> found;
    for (std::size_t at = json.find("\"modelName\": \"" + model + "\""); at != std::string::npos;
         at = json.find("\"modelName\": \"" + model + "\"", at + 1)) {
        const std::size_t start = json.find("\"driverCounters\": ", at);
        const std::size_t end = json.find('}', start);
        if (start == std::string::npos || end == std::string::npos)
            break;
        found.push_back(json.substr(start, end - start + 1));
    }
    return found;
}

TEST_F(BoardCommands, ACaptureNobodyReadsShowsItsOverflowInTheJsonListing)
{
    startBoards({52, 61});
    ProcessResult r = runZemctl({"boards", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* part : {"\"recordOverflowBytes\": 0,", "\"playTransferErrors\": 0,",
                             "\"recordTransferLimit\": 100,", "\"playTransferLimit\": 100\n"})
        EXPECT_TRUE(contains(r.out, part)) << part << " missing in:\n" << r.out;

    // The capture of the first board runs at its input bitrate for four seconds, past the
    // driver's 10 MiB ring, and nobody reads it.
    qvapi::test::captureUnread(*m_driver, 0, std::chrono::milliseconds(4000));
    const qvusb::QvDriverCounters expected = m_driver->board(0).driver->counters();
    ASSERT_GT(expected.recordOverflowBytes, 0u);

    r = runZemctl({"boards", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> overflowing = countersOfBoard(r.out, "QVSAUSB");
    ASSERT_EQ(overflowing.size(), 1u) << r.out;
    const std::string overflow = "\"recordOverflowBytes\": " + std::to_string(expected.recordOverflowBytes) + ",";
    EXPECT_TRUE(contains(overflowing[0], overflow)) << overflowing[0];
    EXPECT_TRUE(contains(overflowing[0], "\"recordStalls\": 0,")) << overflowing[0];
    const std::vector<std::string> quiet = countersOfBoard(r.out, "QVSBUSB");
    ASSERT_EQ(quiet.size(), 1u) << r.out;
    EXPECT_TRUE(contains(quiet[0], "\"recordOverflowBytes\": 0,")) << quiet[0];
}

// The choice of board without a device: a table over the listing's states.
BoardEntry entry(int number, bool inUse, std::int64_t serial = 100, const char* position = "Hub 0, Port 1")
{
    BoardEntry e;
    e.number = number;
    e.inUse = inUse;
    e.serialNumber = serial;
    e.position = position;
    return e;
}

struct ChoiceCase {
    const char* name;
    std::vector<bool> inUse;      // one per listed entry, all of one board
    const char* board;            // nullptr: no board named
    int chosen;                   // -1: the demo board, -2: refused
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class BoardChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(BoardChoiceTable, PicksTheRightBoard)
{
    const ChoiceCase& c = GetParam();
    std::vector<BoardEntry> entries;
    for (std::size_t i = 0; i < c.inUse.size(); ++i)
        entries.push_back(entry(static_cast<int>(i), c.inUse[i]));
    std::optional<BoardName> name;
    if (c.board) {
        name = BoardName::parse(c.board);
        ASSERT_TRUE(name.has_value()) << c.board;
    }
    const BoardChoice choice = RegsCommand::choose(entries, name);
    if (c.chosen == -2) {
        EXPECT_FALSE(choice.error.empty());
        return;
    }
    EXPECT_TRUE(choice.error.empty()) << choice.error;
    if (c.chosen == -1) {
        EXPECT_FALSE(choice.entry.has_value());
    } else {
        ASSERT_TRUE(choice.entry.has_value());
        EXPECT_EQ(choice.entry->number, c.chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BoardChoiceTable,
                         testing::Values(ChoiceCase{"noBoards", {}, nullptr, -1},
                                         ChoiceCase{"firstFree", {true, false, false}, nullptr, 1},
                                         ChoiceCase{"allInUse", {true, true}, nullptr, -1},
                                         ChoiceCase{"askedInUseIsStillChosen", {true, false}, "0", 0},
                                         ChoiceCase{"askedLast", {false, false, false}, "2", 2},
                                         ChoiceCase{"askedPastTheEnd", {false, false}, "2", -2},
                                         ChoiceCase{"askedWithoutBoards", {}, "0", -2},
                                         ChoiceCase{"bySerialTheFirstEntry", {true, false}, "100", 0},
                                         ChoiceCase{"byHexadecimalSerial", {false, false}, "0x64", 0}),
                         [](const testing::TestParamInfo<ChoiceCase>& test) { return std::string(test.param.name); });

// One name for a board in every command: its number in the listing, its serial number as listed,
// or the serial number in hexadecimal as the play sink names its file (0x..., or the 12 digits as
// they stand). The readings of a name that fits several must agree on one board.
TEST(BoardNames, NameABoardByNumberOrSerialInEveryForm)
{
    // Board A: four standards, serial 0x005156000001 as the emulator gives it; board B: serial 5;
    // board C: a serial whose decimal digits are A's hexadecimal ones.
    const std::vector<BoardEntry> entries = {
        entry(0, false, 0x005156000001, "Hub 0, Port 1"),
        entry(1, false, 0x005156000001, "Hub 0, Port 1"),
        entry(2, false, 0x005156000001, "Hub 0, Port 1"),
        entry(3, false, 0x005156000001, "Hub 0, Port 1"),
        entry(4, false, 5, "Hub 0, Port 2"),
        entry(5, false, 5156000001, "Hub 0, Port 3"),
    };
    struct Case {
        const char* text;
        int chosen;           // -2: refused
        const char* mentions; // a part of the refusal
    };
    const Case cases[] = {
        {"2", 2, ""},
        {"349335191553", 0, ""},
        {"0x5156000001", 0, ""},
        {"0X005156000001", 0, ""},
        {"0x5", 4, ""},
        {"4", 4, ""},
        {"5156000001", 5, ""},
        {"005156000001", -2, "fits more than one board: board 5 (, Hub 0, Port 3) by its serial number, board 0 "},
        {"5", -2, "'5' fits more than one board"},
        {"7", -2, "there is no board 7: the boards are 0 to 5, and no board has serial number 7"},
        {"12345", -2, "there is no board with serial number 12345 ('zemctl boards' lists them)"},
        {"0xABCDEF", -2, "there is no board with serial number 0xABCDEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<BoardName> name = BoardName::parse(c.text);
        ASSERT_TRUE(name.has_value());
        const BoardChoice choice = name->find(entries);
        if (c.chosen == -2) {
            EXPECT_FALSE(choice.entry.has_value());
            EXPECT_TRUE(contains(choice.error, c.mentions)) << choice.error;
        } else {
            EXPECT_EQ(choice.error, "");
            ASSERT_TRUE(choice.entry.has_value());
            EXPECT_EQ(choice.entry->number, c.chosen);
        }
    }
    for (const char* text :
         {"", "-1", "+1", "0x", "0xZ1", "board", "ABCDEF12345", "0x10000000000000000", "99999999999999999999", "1.0"})
        EXPECT_FALSE(BoardName::parse(text).has_value()) << text;
    EXPECT_EQ(BoardName::parse("1")->find({}).error, "there is no board 1: no boards were found");
}

}  // namespace
