/*
 * Tests the driver's FPGA-image load device control against FakeUsbBackend. Each fixture test
 * creates a fresh temporary root with a data directory, and starts a DriverDevice configured with
 * it. It then clears the start-up control calls, so checks see only the load's traffic. The tests
 * cover checking the input name against the data directory and splitting the image into bulk-out
 * transfers on pipe 0 between the config-start and config-status vendor requests. They also cover
 * retries when the status refuses, device failures, the transfer time limit and the required pipe
 * layout.
 */
#include "DriverDevice.h"
#include "FakeUsbBackend.h"

#include <qvusb/QvUsbSocketProtocol.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace qvusb {
namespace {

using namespace std::chrono_literals;
using test::ControlReply;
using test::FakeUsbBackend;
namespace fs = std::filesystem;

std::vector<std::uint8_t> pattern(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    // An empty vector yields an empty file.
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> nameInput(const std::string& name)
{
    std::vector<std::uint8_t> input(name.begin(), name.end());
    // The driver reads the name up to a zero byte.
    input.push_back(0);
    return input;
}

class FpgaLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qvusb-fpga-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the string's buffer must be writable
        // and afterwards holds the created directory's name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "data" / "images");
        fs::create_directories(m_root / "elsewhere");
        // The data directory given here is the one the tests below confine loads to.
        m_device = std::make_unique<DriverDevice>(m_usb, DriverConfig{750ms, 0ms, (m_root / "data").string(), 200ms});
        ASSERT_EQ(m_device->start(), STATUS_SUCCESS);
        // Start-up traffic is cleared, so each test counts only the load's calls.
        m_usb.clearControlCalls();
    }

    void TearDown() override
    {
        // The device goes first, so it is finished before its files are removed.
        m_device.reset();
        fs::remove_all(m_root);
    }

    NtStatus load(const std::vector<std::uint8_t>& input)
    {
        // Preset to all ones, so the check below fails unless deviceControl writes zero.
        std::uint32_t returned = 0xFFFFFFFF;
        const NtStatus status = m_device->deviceControl(IOCTL_QV_LOAD_FPGA_FILE, input.data(),
                                                        static_cast<std::uint32_t>(input.size()), nullptr, 0, returned);
        EXPECT_EQ(returned, 0u);
        return status;
    }

    // One config-start request is sent per download attempt.
    std::size_t configStarts() const { return m_usb.callsFor(kVendorFpgaConfigStart).size(); }

    fs::path m_root;
    FakeUsbBackend m_usb;
    std::unique_ptr<DriverDevice> m_device;
};

TEST_F(FpgaLoad, FilesOutsideTheDataDirectoryOrMalformedNamesAreRefusedBeforeAnyTransfer)
{
    const auto image = pattern(100);
    writeFile(m_root / "data" / "images" / "good.qvxpof", image);
    writeFile(m_root / "elsewhere" / "secret.qvxpof", image);
    writeFile(m_root / "data" / "empty.qvxpof", {});
    // Links inside the data directory that point outside it; checking must follow them.
    fs::create_symlink(m_root / "elsewhere" / "secret.qvxpof", m_root / "data" / "link-out.qvxpof");
    fs::create_symlink(m_root / "elsewhere", m_root / "data" / "dir-out");

    const std::string data = (m_root / "data").string();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        NtStatus status;
    };
    auto unterminated = nameInput(data + "/images/good.qvxpof");
    // Drops the zero, so no terminator lies within the input's size.
    unterminated.pop_back();
    const Case cases[] = {
        {"no terminator inside the input", unterminated, STATUS_INVALID_PARAMETER},
        {"empty name", {0}, STATUS_INVALID_PARAMETER},
        {"no input", {}, STATUS_INVALID_PARAMETER},
        {"absolute path outside", nameInput((m_root / "elsewhere" / "secret.qvxpof").string()), STATUS_ACCESS_DENIED},
        {"dot-dot out of the directory", nameInput(data + "/../elsewhere/secret.qvxpof"), STATUS_ACCESS_DENIED},
        {"relative dot-dot", nameInput("../elsewhere/secret.qvxpof"), STATUS_ACCESS_DENIED},
        {"symbolic link to a file outside", nameInput(data + "/link-out.qvxpof"), STATUS_ACCESS_DENIED},
        {"through a linked directory", nameInput(data + "/dir-out/secret.qvxpof"), STATUS_ACCESS_DENIED},
        {"missing file outside", nameInput((m_root / "elsewhere" / "none").string()), STATUS_ACCESS_DENIED},
        {"system file", nameInput("/etc/passwd"), STATUS_ACCESS_DENIED},
        {"the directory itself", nameInput(data), STATUS_ACCESS_DENIED},
        {"a directory inside", nameInput(data + "/images"), STATUS_ACCESS_DENIED},
        {"missing file inside", nameInput(data + "/images/none.qvxpof"), STATUS_OBJECT_NAME_NOT_FOUND},
        {"missing relative file", nameInput("none.qvxpof"), STATUS_OBJECT_NAME_NOT_FOUND},
        {"empty file", nameInput(data + "/empty.qvxpof"), STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.input), c.status);
        // Each refusal must come before any device traffic: no control call and no bulk transfer
        // on pipe 0, even for the empty file.
        EXPECT_TRUE(m_usb.controlCalls().empty());
        EXPECT_EQ(m_usb.pendingOn(0), 0u);
    }
}

TEST_F(FpgaLoad, TheNameEndsAtTheFirstTerminator)
{
    writeFile(m_root / "data" / "a.qvxpof", pattern(10));
    m_usb.setAutoCompleteOut(true);
    auto input = nameInput((m_root / "data" / "a.qvxpof").string());
    // Bytes after the first zero, including a second terminated string, are ignored.
    input.insert(input.end(), {'x', 'y', 0});
    EXPECT_EQ(load(input), STATUS_SUCCESS);
    // Relative names are taken inside the data directory.
    EXPECT_EQ(load(nameInput("a.qvxpof")), STATUS_SUCCESS);
    EXPECT_EQ(configStarts(), 2u);
}

TEST_F(FpgaLoad, TheImageGoesOutInTransfersOfAtMost64KiBBetweenStartAndStatus)
{
    // 2 × 65536 + 1000 = 132072 bytes, expected as transfers of 65536, 65536 and 1000.
    const auto image = pattern(2 * 65536 + 1000);
    writeFile(m_root / "data" / "images" / "big.qvxpof", image);
    // Runs on another thread, because the load blocks until the test completes each transfer
    // below.
    auto result = std::async(std::launch::async, [&] { return load(nameInput("images/big.qvxpof")); });

    // One transfer at a time, each waited for before the next goes out.
    std::vector<std::size_t> lengths;
    while (lengths.size() < 3) {
        const auto pending = m_usb.pendingLengths(0);
        if (pending.empty()) {
            std::this_thread::yield();
            continue;
        }
        // Exactly one pending transfer each time shows the transfers never overlap.
        ASSERT_EQ(pending.size(), 1u);
        lengths.push_back(pending[0]);
        ASSERT_TRUE(m_usb.completeOne(0, UsbResult::Success));
    }
    ASSERT_EQ(result.get(), STATUS_SUCCESS);
    EXPECT_EQ(lengths, (std::vector<std::size_t>{65536, 65536, 1000}));
    // The chunks, joined in submission order, must equal the file.
    EXPECT_EQ(m_usb.receivedOut(), image);

    const auto calls = m_usb.controlCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].request, kVendorFpgaConfigStart);
    EXPECT_EQ(calls[0].requestType, kVendorRequestOut);
    EXPECT_EQ(calls[0].length, 0u);
    EXPECT_EQ(calls[1].request, kVendorFpgaConfigStatus);
    EXPECT_EQ(calls[1].requestType, kVendorRequestIn);
    EXPECT_EQ(calls[1].length, 1u);
}

TEST_F(FpgaLoad, RefusedImagesAreRetriedFiveTimesAndAFinalRefusalFails)
{
    const auto image = pattern(3000);
    writeFile(m_root / "data" / "a.qvxpof", image);
    m_usb.setAutoCompleteOut(true);
    struct Case {
        unsigned refusals;
        NtStatus status;
        std::size_t attempts;
    };
    const Case cases[] = {{0, STATUS_SUCCESS, 1}, {1, STATUS_SUCCESS, 2}, {4, STATUS_SUCCESS, 5},
                          {5, STATUS_UNSUCCESSFUL, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        m_usb.clearControlCalls();
        for (unsigned i = 0; i < c.refusals; ++i)
            m_usb.scriptReply(kVendorFpgaConfigStatus, ControlReply{UsbResult::Success, std::vector<std::uint8_t>{0}});
        // receivedOut is never cleared between cases, so it is measured as a difference.
        const auto before = m_usb.receivedOut().size();
        EXPECT_EQ(load(nameInput("a.qvxpof")), c.status);
        EXPECT_EQ(configStarts(), c.attempts);
        EXPECT_EQ(m_usb.callsFor(kVendorFpgaConfigStatus).size(), c.attempts);
        // Every attempt sends the whole image again.
        EXPECT_EQ(m_usb.receivedOut().size() - before, c.attempts * image.size());
    }
}

TEST_F(FpgaLoad, FailuresOfTheDeviceEndTheDownloadWithTheirStatus)
{
    writeFile(m_root / "data" / "a.qvxpof", pattern(5000));
    struct Case {
        const char* name;
        std::uint8_t request;
        UsbResult result;
        NtStatus status;
        std::size_t attempts;
    };
    const Case cases[] = {
        {"start request times out", kVendorFpgaConfigStart, UsbResult::Timeout, STATUS_IO_TIMEOUT, 1},
        {"device gone at the status request", kVendorFpgaConfigStatus, UsbResult::NoDevice, STATUS_DEVICE_REMOVED, 1},
        {"status request stalls", kVendorFpgaConfigStatus, UsbResult::Stall, STATUS_UNSUCCESSFUL, 1},
        {"status request answers nothing", kVendorFpgaConfigStatus, UsbResult::Success, STATUS_UNSUCCESSFUL, 5},
    };
    m_usb.setAutoCompleteOut(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_usb.clearControlCalls();
        // Empty successful answers are scripted once per attempt, for all five. Failures are
        // scripted once, since they end the download at their first occurrence.
        const unsigned repeats = c.result == UsbResult::Success ? 5 : 1;
        for (unsigned i = 0; i < repeats; ++i)
            m_usb.scriptReply(c.request, ControlReply{c.result, std::vector<std::uint8_t>{}});
        EXPECT_EQ(load(nameInput("a.qvxpof")), c.status);
        EXPECT_EQ(configStarts(), c.attempts);
    }
}

TEST_F(FpgaLoad, ATransferThatNeverCompletesIsCancelledAndReportedAsTimeout)
{
    // Auto-complete is off, so the transfer stays pending until the time limit cancels it.
    // cancelBulk then hands it to the fake's thread for its callback.
    writeFile(m_root / "data" / "a.qvxpof", pattern(5000));
    // Nothing completes the transfer: the time limit has to end it, and the download must not
    // return before the cancelled transfer has called back.
    EXPECT_EQ(load(nameInput("a.qvxpof")), STATUS_IO_TIMEOUT);
    EXPECT_EQ(m_usb.cancelledCompletions(), 1u);
    // The cancelled transfer has left the pending queue.
    EXPECT_EQ(m_usb.pendingOn(0), 0u);
    // After a timed-out transfer, the status is never requested.
    EXPECT_TRUE(m_usb.callsFor(kVendorFpgaConfigStatus).empty());
}

TEST_F(FpgaLoad, PipeZeroMustBeABulkOutPipe)
{
    writeFile(m_root / "data" / "a.qvxpof", pattern(100));
    // A bulk pipe that is IN, and an interrupt pipe that is OUT.
    const PipeInfo wrong[] = {{PipeType::Bulk, true, 0x81, 512}, {PipeType::Interrupt, false, 0x01, 64}};
    for (const PipeInfo& pipe : wrong) {
        // pipes() returns pipeTable when called, so changes made after start still reach the load.
        m_usb.pipeTable[0] = pipe;
        EXPECT_EQ(load(nameInput("a.qvxpof")), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(configStarts(), 0u);
    }
    m_usb.pipeTable.clear();
    // With no pipes at all, the load fails before even the config-start request.
    EXPECT_EQ(load(nameInput("a.qvxpof")), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(m_usb.controlCalls().empty());
}

TEST(FpgaLoadWithoutDirectory, EveryFileIsRefused)
{
    FakeUsbBackend usb;
    // No data directory is configured, so even a system file is refused.
    DriverDevice device(usb, DriverConfig{750ms, 0ms});
    ASSERT_EQ(device.start(), STATUS_SUCCESS);
    const auto input = nameInput("/etc/hostname");
    std::uint32_t returned = 0;
    EXPECT_EQ(device.deviceControl(IOCTL_QV_LOAD_FPGA_FILE, input.data(), static_cast<std::uint32_t>(input.size()),
                                   nullptr, 0, returned),
              STATUS_ACCESS_DENIED);
}

} // namespace
} // namespace qvusb
