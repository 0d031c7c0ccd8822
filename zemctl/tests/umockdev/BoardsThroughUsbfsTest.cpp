// The board list over qvusbd's real libusb back end, with a board described to umockdev: the
// daemon's code serves it through usbfs (in this process, or qvusbd itself as a process of its
// own), and the board list is read as the station reads it (a thread of this process
// enumerating through qvapi) and as scripts read it (`zemctl boards`, a process of its own).
// Runs only inside umockdev's preload; elsewhere every test is skipped with the reason.

#include "TestSupport.h"

#include "DeviceFileTable.h"
#include "DriverProcess.h"
#include "HexText.h"
#include "UsbfsFixture.h"

#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zemctl::test::ProcessResult;
using zemctl::test::runZemctl;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Entries the station's board list shows after an enumeration, as the main window builds it.
int listedEntries(CQvDeviceList& list)
{
    CQvBoardManager::Instance()->GetDeviceList(list);
    int entries = 0;
    _SBoardOpenParams params{nullptr, -1};
    for (BOOL more = list.GetFirstBoard(&params); more; more = list.GetNextBoard(&params))
        ++entries;
    return entries;
}

class BoardsThroughUsbfs : public qvusb::test::UsbfsFixture {
protected:
    void SetUp() override
    {
        UsbfsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_storeName = "ZEMCTLUSBFS_" + std::to_string(::getpid());
        qvapi::CQVDevices::removeObjects(m_storeName);
        m_dataDirectory = m_root + "/data";
        std::filesystem::create_directories(m_dataDirectory);
        // The library, zemctl and the daemon's files point at this test's directories and store.
        for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
                 {"QVAPI_STORE_NAME", m_storeName},
                 {"QVUSB_RUNTIME_DIR", m_directory.path()},
                 {"QVUSB_DATA_DIR", m_dataDirectory}}) {
            const char* old = std::getenv(name);
            m_savedEnvironment.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, value.c_str(), 1);
        }
    }

    void TearDown() override
    {
        stopListing();
        if (!m_storeName.empty())
            qvapi::CQVDevices::removeObjects(m_storeName);
        for (const auto& [name, value] : m_savedEnvironment) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        UsbfsFixture::TearDown();
    }

    // A thread of this process that keeps enumerating, as a running station does when the
    // driver's runtime directory changes, and notes every change of the number of entries.
    void startListing()
    {
        m_listing = std::thread([this] {
            qvapi::CQVDevices devices(m_storeName);
            CQvDeviceList list(devices);
            int last = -1;
            while (!m_stopListing) {
                const int entries = listedEntries(list);
                if (entries != last) {
                    std::lock_guard lock(m_listedMutex);
                    m_listedCounts.push_back(entries);
                    last = entries;
                }
                m_lastListed = entries;
                ++m_listings;
                std::this_thread::sleep_for(20ms);
            }
        });
    }

    void stopListing()
    {
        m_stopListing = true;
        if (m_listing.joinable())
            m_listing.join();
    }

    // Bounded wait for the listing thread to list `entries` in an enumeration that began after
    // this call.
    bool waitForListed(int entries)
    {
        const long begun = m_listings.load();
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (m_listings.load() > begun + 1 && m_lastListed.load() == entries)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::vector<int> listedCounts()
    {
        std::lock_guard lock(m_listedMutex);
        return m_listedCounts;
    }

    std::string m_storeName;
    std::string m_dataDirectory;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_savedEnvironment;
    std::thread m_listing;
    std::atomic<bool> m_stopListing{false};
    std::atomic<long> m_listings{0};
    std::atomic<int> m_lastListed{-1};
    std::mutex m_listedMutex;
    std::vector<int> m_listedCounts;
};

const char* const kStandards[] = {"QVMAUSB ATSC-8VSB", "QVMAUSB DVB-C", "QVMAUSB DVB-T/H", "QVMAUSB ISDB-T"};

TEST_F(BoardsThroughUsbfs, ABoardArrivingInItsLoaderIsListedRunningItsFirmware)
{
    std::vector<std::uint8_t> firmware(300);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(0x5A ^ (i * 3));
    std::ofstream(m_dataDirectory + "/fx2.qvxhex", std::ios::binary) << qvusb::test::hexText(0, firmware);
    std::ofstream(m_dataDirectory + "/dvbt.qvxpof", std::ios::binary) << std::string(70000, '\x3C');
    std::string error;
    auto files = qvusb::DeviceFileTable::parse(
        "[DefaultHexFiles]\nVID_1D50&PID_8044=fx2.qvxhex\n[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n", error);
    ASSERT_TRUE(files) << error;
    qvusb::DriverConfig config;
    config.dataDirectory = m_dataDirectory;
    config.startFiles = std::make_shared<const qvusb::DeviceFileTable>(*files);

    plug(44, qvusb::kReleaseLoader);
    replugWhenReenumerated(9);
    watch(config);
    ASSERT_EQ(waitForRelease(qvusb::kReleaseFirmware), qvusb::kReleaseFirmware) << replugError();
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), m_device->loaderRam().begin()));

    ProcessResult r = runZemctl({"boards"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* standard : kStandards)
        EXPECT_TRUE(contains(r.out, standard)) << standard << " missing in:\n" << r.out;
    // Four entries, one for each standard, all at the board's place on the bus.
    EXPECT_EQ(occurrences(r.out, "Hub 0, Port 3"), 4u) << r.out;

    r = runZemctl({"boards", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(occurrences(r.out, "\"deviceRelease\": 2"), 4u) << r.out;
    EXPECT_EQ(occurrences(r.out, "\"deviceType\": 44"), 4u) << r.out;

    // The image it got at arrival configured its FPGA: its registers can be read.
    r = runZemctl({"regs", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Registers of board 2 (QVMAUSB DVB-T/H, ")) << r.out;
    EXPECT_TRUE(m_device->fpgaConfigured());
}

// qvusbd itself running as a process of its own, watching for USB boards with its configuration
// (the board described to umockdev reaches it through the preload it inherits): a board that
// arrives and leaves is seen by the daemon, by a thread enumerating through qvapi as the station
// does, and by zemctl boards.
TEST_F(BoardsThroughUsbfs, ARunningQvusbdAndTheBoardListFollowArrivalAndRemoval)
{
    std::ofstream(m_dataDirectory + "/dvbt.qvxpof", std::ios::binary) << std::string(70000, '\x3C');
    const std::string config = m_root + "/qvusb.conf";
    std::ofstream(config) << "[DefaultFpgaFiles]\nVID_1D50&PID_8044=dvbt.qvxpof\n";
    const std::string runtime = m_root + "/daemon-run";
    ::setenv("QVUSB_RUNTIME_DIR", runtime.c_str(), 1);
    qvusb::test::DriverProcess daemon(runtime, m_root + "/daemon-log");
    ASSERT_EQ(daemon.start("", 0, {"--config", config}), "");
    const auto waitForLog = [&daemon](const std::string& part) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (contains(daemon.log(), part))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    const auto waitForSockets = [&runtime](std::size_t count) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (qvusb::test::DriverProcess::socketCount(runtime) == count)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    ASSERT_TRUE(waitForLog("watching for USB boards")) << daemon.log();
    startListing();
    ASSERT_TRUE(waitForListed(0));

    plug(44);
    ASSERT_TRUE(waitForSockets(1)) << daemon.log();
    EXPECT_TRUE(waitForLog("serving \\\\?\\USB#VID_1D50&PID_8044#1-3#")) << daemon.log();
    EXPECT_TRUE(waitForListed(4));
    ProcessResult r = runZemctl({"boards", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(occurrences(r.out, "\"deviceType\": 44"), 4u) << r.out;
    EXPECT_TRUE(m_device->fpgaConfigured());

    m_board->unplug();
    ASSERT_TRUE(waitForSockets(0)) << daemon.log();
    EXPECT_TRUE(waitForLog("board left")) << daemon.log();
    EXPECT_TRUE(waitForListed(0));
    r = runZemctl({"boards"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "No boards found.\n");

    stopListing();
    EXPECT_EQ(listedCounts(), (std::vector<int>{0, 4, 0}));
    EXPECT_TRUE(daemon.stop()) << daemon.log();
}

} // namespace
