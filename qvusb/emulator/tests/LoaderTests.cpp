/*
 * Covers the board in its loader release, which serves only the load request: byte writes into RAM
 * or into the CPU control register at kCpucs. Writing 1 there holds the CPU and writing 0 releases
 * it. A release re-enumerates the device as the firmware release only when the loaded RAM holds
 * the configured firmware, and the reenumerate handler already sees the new release. The tests
 * cover refused loads and the write log and RAM, firmware checks, empty loads, unplugging, and the
 * default config flags.
 */
#include "BoardFixture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qvusb::emu {
namespace {

using namespace test;

constexpr std::uint8_t kLoad = 0xA0;
constexpr std::uint16_t kCpucs = 0xE600;

EmulatorConfig loaderConfig()
{
    EmulatorConfig config;
    // Only the release is changed; every other setting keeps its default.
    config.release = kReleaseLoader;
    return config;
}

UsbResult load(EmulatedDevice& device, std::uint16_t address, std::vector<std::uint8_t> data)
{
    // The address goes in the request's value field; an empty vector sends a null buffer with
    // length 0, which is how the end-of-file record is sent.
    return device
        .controlTransfer(kVendorRequestOut, kLoad, address, 0, data.empty() ? nullptr : data.data(),
                         static_cast<std::uint16_t>(data.size()), 100ms)
        .result;
}

TEST(Loader, AnswersOnlyTheLoadRequestAndHasNoPipes)
{
    EmulatedDevice device{loaderConfig()};
    EXPECT_EQ(device.deviceRelease(), kReleaseLoader);
    // The loader has no pipes and its CPU starts held; a bulk transfer on the record pipe is
    // rejected with Error.
    EXPECT_TRUE(device.pipes().empty());
    EXPECT_TRUE(device.loaderCpuHeld());

    std::uint8_t byte = 0;
    // Firmware requests stall in both directions, and the load request stalls when sent
    // device-to-host, so only out-direction loads are served.
    for (std::uint8_t request : {kVendorGetBoardInfo, kVendorGetFpgaState, kVendorGetUsbSpeed, kVendorPlayOn})
        EXPECT_EQ(device.controlTransfer(kVendorRequestIn, request, 0, 0, &byte, 1, 100ms).result, UsbResult::Stall)
            << int(request);
    for (std::uint8_t request : {kVendorResetDevice, kVendorFpgaConfigStart, kVendorPlayOff})
        EXPECT_EQ(device.controlTransfer(kVendorRequestOut, request, 0, 0, nullptr, 0, 100ms).result, UsbResult::Stall)
            << int(request);
    EXPECT_EQ(device.controlTransfer(kVendorRequestIn, kLoad, 0, 0, &byte, 1, 100ms).result, UsbResult::Stall);

    std::vector<std::uint8_t> buffer(512);
    BulkTransfer transfer{EmulatedDevice::kRecordPipe, buffer.data(), buffer.size(), 0, UsbResult::Success, nullptr};
    EXPECT_EQ(device.submitBulk(transfer), UsbResult::Error);

    // A driver started on the loader sets up no pipelines and does not fail.
    DriverDevice driver(device, DriverConfig{1000ms, 0ms});
    EXPECT_EQ(driver.start(), STATUS_SUCCESS);
    EXPECT_FALSE(driver.hasPlayPipeline());
    EXPECT_FALSE(driver.hasRecordPipeline());
    // Starting the driver on the loader leaves no protocol violation on record.
    EXPECT_TRUE(device.protocolViolations().empty());
}

struct BadLoad {
    const char* name;
    std::uint16_t address;
    std::size_t length;
};

std::string badLoadName(const ::testing::TestParamInfo<BadLoad>& param)
{
    std::string name = param.param.name;
    // Spaces become underscores because gtest parameter names may hold only letters, digits and
    // underscores.
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

class LoaderRefuses : public ::testing::TestWithParam<BadLoad> {};

TEST_P(LoaderRefuses, WritesOutsideRamOrTooLongStall)
{
    EmulatedDevice device{loaderConfig()};
    const BadLoad bad = GetParam();
    EXPECT_EQ(load(device, bad.address, std::vector<std::uint8_t>(bad.length, 0x12)), UsbResult::Stall) << bad.name;
    // A refused load leaves no trace: nothing in the write log, the CPU still held, the release
    // unchanged.
    EXPECT_TRUE(device.loaderWrites().empty());
    EXPECT_TRUE(device.loaderCpuHeld());
    EXPECT_EQ(device.deviceRelease(), kReleaseLoader);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderRefuses,
                         ::testing::Values(BadLoad{"longer than a packet", 0x0100, 65},
                                           BadLoad{"across the end of RAM", 0x3FF0, 32},
                                           BadLoad{"beyond RAM", 0x4000, 1},
                                           BadLoad{"two bytes into the CPU control register", kCpucs, 2}),
                         badLoadName);

TEST(Loader, ReleasingTheHeldCpuReenumeratesAsTheFirmwareBoard)
{
    EmulatedDevice device{loaderConfig()};
    std::atomic<int> reenumerations{0};
    std::atomic<std::uint16_t> releaseSeen{0};
    // The handler samples the release at the moment of re-enumeration, so the test can tell when
    // the switch happens.
    device.setReenumerateHandler([&] {
        releaseSeen = device.deviceRelease();
        ++reenumerations;
    });

    std::vector<std::uint8_t> first(64), last(16);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t i = 0; i < last.size(); ++i)
        last[i] = static_cast<std::uint8_t>(0xF0 + i);
    // The CPU is held first, then two RAM blocks and the empty end-of-file record are loaded;
    // nothing re-enumerates while the CPU is held.
    ASSERT_EQ(load(device, kCpucs, {1}), UsbResult::Success);
    ASSERT_EQ(load(device, 0x0000, first), UsbResult::Success);
    ASSERT_EQ(load(device, 0x1FF0, last), UsbResult::Success);
    ASSERT_EQ(load(device, 0x0000, {}), UsbResult::Success); // end-of-file record
    device.waitIdle();
    EXPECT_EQ(reenumerations, 0);
    EXPECT_EQ(device.deviceRelease(), kReleaseLoader);

    // Writing 0 releases the CPU, and exactly one re-enumeration follows.
    ASSERT_EQ(load(device, kCpucs, {0}), UsbResult::Success);
    device.waitIdle();
    EXPECT_EQ(reenumerations, 1);
    EXPECT_EQ(releaseSeen, kReleaseFirmware); // already the new board when the owner hears of it
    EXPECT_FALSE(device.loaderCpuHeld());

    const auto writes = device.loaderWrites();
    // The log holds all five writes in order, including the empty record, and the two blocks sit
    // at their addresses in the loader RAM.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes.front().address, kCpucs);
    EXPECT_EQ(writes.front().data, std::vector<std::uint8_t>{1});
    EXPECT_EQ(writes[1].data, first);
    EXPECT_EQ(writes[2].address, 0x1FF0);
    EXPECT_TRUE(writes[3].data.empty());
    EXPECT_EQ(writes.back().data, std::vector<std::uint8_t>{0});
    const auto ram = device.loaderRam();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), ram.begin()));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), ram.begin() + 0x1FF0));

    // Now the product firmware answers, the loader request is unknown to it, and a driver
    // started afresh gets both pipelines.
    EXPECT_EQ(device.pipes().size(), 3u);
    std::uint8_t speed = 0;
    EXPECT_EQ(device.controlTransfer(kVendorRequestIn, kVendorGetUsbSpeed, 0, 0, &speed, 1, 100ms).result,
              UsbResult::Success);
    EXPECT_EQ(speed, 1);
    // The firmware no longer knows the load request, so the same release write stalls and does not
    // re-enumerate again.
    EXPECT_EQ(load(device, kCpucs, {0}), UsbResult::Stall);
    device.waitIdle();
    EXPECT_EQ(reenumerations, 1);
    {
        // The driver is scoped so it is destroyed before violations are checked.
        DriverDevice driver(device, DriverConfig{1000ms, 0ms});
        ASSERT_EQ(driver.start(), STATUS_SUCCESS);
        EXPECT_TRUE(driver.hasPlayPipeline());
        EXPECT_TRUE(driver.hasRecordPipeline());
        std::uint32_t returned = 0;
        EXPECT_EQ(driver.deviceControl(IOCTL_QV_START_RECORD, nullptr, 0, nullptr, 0, returned), STATUS_SUCCESS);
    }
    EXPECT_TRUE(device.protocolViolations().empty());
}

TEST(Loader, OnlyLoadedFirmwareBringsTheBoardBack)
{
    const std::vector<std::uint8_t> firmware = {0x02, 0x00, 0x80, 0x75, 0x81, 0x5F};
    EmulatorConfig config = loaderConfig();
    config.loaderFirmware = firmware;
    EmulatedDevice device{config};
    std::atomic<int> reenumerations{0};
    device.setReenumerateHandler([&] { ++reenumerations; });

    struct Attempt {
        const char* name;
        std::vector<std::uint8_t> ram; // loaded at 0 while the CPU is held; empty: nothing loaded
        bool comesBack;
    };
    std::vector<std::uint8_t> damaged = firmware;
    // One bit of one byte is flipped, which is enough to keep the board in the loader.
    damaged[4] ^= 0x10;
    const std::vector<Attempt> attempts = {
        {"nothing loaded", {}, false},
        {"one byte wrong", damaged, false},
        {"only the start", {firmware.begin(), firmware.begin() + 3}, false},
        {"the firmware", firmware, true},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        ASSERT_EQ(load(device, kCpucs, {1}), UsbResult::Success);
        // The same device is reused, so each attempt first zeroes the firmware's span at address
        // 0; leftovers from an earlier attempt then cannot complete the firmware.
        ASSERT_EQ(load(device, 0x0000, std::vector<std::uint8_t>(firmware.size(), 0)), UsbResult::Success);
        if (!a.ram.empty()) {
            ASSERT_EQ(load(device, 0x0000, a.ram), UsbResult::Success);
        }
        // The release brings the board back only when RAM from address 0 matches the configured
        // firmware, so the count reaches 1 only on the last attempt.
        ASSERT_EQ(load(device, kCpucs, {0}), UsbResult::Success);
        device.waitIdle();
        EXPECT_EQ(reenumerations, a.comesBack ? 1 : 0);
        EXPECT_EQ(device.deviceRelease(), a.comesBack ? kReleaseFirmware : kReleaseLoader);
        if (!a.comesBack) {
            // After a failed release the CPU runs and RAM loads stall; the next attempt's hold
            // write still succeeds.
            EXPECT_EQ(load(device, 0x0100, {1, 2}), UsbResult::Stall) << "the running CPU's RAM is not written";
        }
    }
}

TEST(Loader, ACpuReleasedWithNothingLoadedRunsNothing)
{
    EmulatedDevice device{loaderConfig()};
    std::atomic<int> reenumerations{0};
    device.setReenumerateHandler([&] { ++reenumerations; });
    // What a HEX file without a record the loader took leaves: hold, release.
    ASSERT_EQ(load(device, kCpucs, {1}), UsbResult::Success);
    // Only the empty end-of-file record is loaded between hold and release.
    ASSERT_EQ(load(device, 0x0000, {}), UsbResult::Success);
    ASSERT_EQ(load(device, kCpucs, {0}), UsbResult::Success);
    device.waitIdle();
    EXPECT_EQ(reenumerations, 0);
    EXPECT_EQ(device.deviceRelease(), kReleaseLoader);
    EXPECT_TRUE(device.pipes().empty());
}

TEST(Loader, UnpluggedLoaderDoesNotComeBack)
{
    EmulatedDevice device{loaderConfig()};
    std::atomic<int> reenumerations{0};
    device.setReenumerateHandler([&] { ++reenumerations; });
    device.unplug();
    // Once unplugged, the load answers NoDevice and no re-enumeration follows.
    EXPECT_EQ(load(device, kCpucs, {0}), UsbResult::NoDevice);
    device.waitIdle();
    EXPECT_EQ(reenumerations, 0);
}

TEST(EmulatorConfigFlags, DefaultsAreAnOpenableFirmwareBoard)
{
    // A default config gives the firmware release and an openable device; setting openable to
    // false shows up as not openable.
    EmulatedDevice device{EmulatorConfig{}};
    EXPECT_EQ(device.deviceRelease(), kReleaseFirmware);
    EXPECT_TRUE(device.openable());
    EmulatorConfig locked;
    locked.openable = false;
    EXPECT_FALSE(EmulatedDevice{locked}.openable());
}

} // namespace
} // namespace qvusb::emu
