/*
 * Checks the back end's libusb-free helpers against fixed tables: the device path layout and its
 * round trip through a socket name, the pipe table built from endpoint descriptors, the mapping of
 * libusb codes, the family match, and which release values get a failed board published.
 */
#include "UsbFacts.h"

#include <qvusb/QvUsbProtocol.h>
#include <qvusb/QvUsbSocketProtocol.h>

#include <gtest/gtest.h>
#include <libusb.h>

namespace qvusb {
namespace {

TEST(UsbDevicePath, CarriesIdsAndBusPositionWhereTheLibraryReadsThem)
{
    struct Case {
        std::uint16_t product;
        std::uint8_t bus;
        std::vector<std::uint8_t> ports;
        std::string location;
    };
    // The last case uses the largest bus number and seven hops of port 15, the longest path here.
    const Case cases[] = {
        {kProductQvmausb, 1, {4}, "1-4"},
        {kProductQvsausb, 3, {1, 4, 2}, "3-1.4.2"},
        {kProductQvkcusb, 12, {7, 1}, "12-7.1"},
        {0x00AB, 255, {15, 15, 15, 15, 15, 15, 15}, "255-15.15.15.15.15.15.15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string path = usbDevicePath(kQvUsbVendorId, c.product, c.bus, c.ports);
        char pid[8];
        // Formatted the same way as in the path: four uppercase hex digits.
        std::snprintf(pid, sizeof(pid), "%04X", c.product);
        EXPECT_EQ(path, "\\\\?\\USB#VID_1D50&PID_" + std::string(pid) + "#" + c.location + "#" +
                            kQvDeviceInterfaceGuid);
        // The fixed positions the library parses: 4..15 the vendor tag, 21..24 the product id.
        EXPECT_EQ(path.substr(4, 12), "USB#VID_1D50");
        EXPECT_EQ(path.substr(21, 4), pid);
        // The path stays below 260 characters even in the longest case.
        EXPECT_LT(path.size(), 260u);
        EXPECT_EQ(path.find('/'), std::string::npos);
        // The path must come back unchanged from the socket name made of it.
        EXPECT_EQ(qvDevicePathForSocketName(qvSocketNameForPath(path)), path);
    }
}

TEST(PipeTable, FollowsTheEndpointsInDescriptorOrder)
{
    const std::vector<EndpointFacts> endpoints = {
        {0x01, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512},
        {0x02, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512},
        {0x86, LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK, 512},
        {0x83, LIBUSB_ENDPOINT_TRANSFER_TYPE_INTERRUPT, 64},
        {0x04, LIBUSB_ENDPOINT_TRANSFER_TYPE_ISOCHRONOUS | 0x04, 0x1400}, // 1024 bytes, 3 per microframe
    };
    const std::vector<PipeInfo> pipes = pipesFromEndpoints(endpoints);
    ASSERT_EQ(pipes.size(), endpoints.size());
    struct Expected {
        PipeType type;
        bool in;
        std::uint16_t size;
    };
    const Expected expected[] = {{PipeType::Bulk, false, 512}, {PipeType::Bulk, false, 512},
                                 {PipeType::Bulk, true, 512},  {PipeType::Interrupt, true, 64},
                                 {PipeType::Isochronous, false, 1024}};
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pipes[i].type, expected[i].type);
        EXPECT_EQ(pipes[i].directionIn, expected[i].in);
        EXPECT_EQ(pipes[i].endpointAddress, endpoints[i].address);
        EXPECT_EQ(pipes[i].maxPacketSize, expected[i].size);
    }
    // An empty endpoint list gives an empty table.
    EXPECT_TRUE(pipesFromEndpoints({}).empty());
}

TEST(LibusbResults, ErrorsAndTransferStatesMapToTheDriversResults)
{
    // Positive returns, such as a byte count, count as success just like 0.
    const std::pair<int, UsbResult> errors[] = {
        {0, UsbResult::Success},
        {5, UsbResult::Success},
        {LIBUSB_ERROR_TIMEOUT, UsbResult::Timeout},
        {LIBUSB_ERROR_PIPE, UsbResult::Stall},
        {LIBUSB_ERROR_NO_DEVICE, UsbResult::NoDevice},
        {LIBUSB_ERROR_OVERFLOW, UsbResult::Overflow},
        {LIBUSB_ERROR_NO_MEM, UsbResult::NoMemory},
        {LIBUSB_ERROR_IO, UsbResult::Error},
        {LIBUSB_ERROR_ACCESS, UsbResult::Error},
    };
    for (const auto& [error, result] : errors)
        EXPECT_EQ(usbResultFromError(error), result) << error;
    const std::pair<int, UsbResult> states[] = {
        {LIBUSB_TRANSFER_COMPLETED, UsbResult::Success}, {LIBUSB_TRANSFER_TIMED_OUT, UsbResult::Timeout},
        {LIBUSB_TRANSFER_CANCELLED, UsbResult::Cancelled}, {LIBUSB_TRANSFER_STALL, UsbResult::Stall},
        {LIBUSB_TRANSFER_NO_DEVICE, UsbResult::NoDevice}, {LIBUSB_TRANSFER_OVERFLOW, UsbResult::Overflow},
        {LIBUSB_TRANSFER_ERROR, UsbResult::Error},
    };
    for (const auto& [state, result] : states)
        EXPECT_EQ(usbResultFromTransferStatus(state), result) << state;
}

TEST(UsbDeviceMatch, TakesTheFamilysProductsAndNothingElseOfTheirVendor)
{
    struct Case {
        std::uint16_t vendor;
        std::uint16_t product;
        bool served;
    };
    const Case cases[] = {
        {0x1D50, 0x8031, true},  {0x1D50, 0x8044, true},  {0x1D50, 0x8052, true},  {0x1D50, 0x8061, true},
        {0x1D50, 0x8063, true},  {0x1D50, 0x8070, true},
        {0x1D50, 0x6089, false}, // another maker's board with the same vendor id
        {0x1D50, 0x0000, false}, // the demo board's key in the model table is no USB product
        {0x1D50, 0x8045, false}, {0x1D50, 0x0044, false},
        {0x1D51, 0x8044, false}, // a family product id under another vendor
        {0x0000, 0x8031, false},
    };
    const UsbDeviceMatch boards = qvFamilyBoards();
    EXPECT_EQ(boards.vendorId, kQvUsbVendorId);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
        EXPECT_EQ(boards.matches(c.vendor, c.product), c.served);
        // The protocol's own isQvUsbDevice must agree with the match in every case.
        EXPECT_EQ(isQvUsbDevice(c.vendor, c.product), c.served);
    }
    // Every device type of the family is among them.
    for (const int type : {31, 44, 52, 61, 63, 70})
        EXPECT_TRUE(boards.matches(kQvUsbVendorId, qvUsbProductIdForType(type))) << type;
}

TEST(UnusableBoard, IsPublishedAsFailedOnlyWhileItRunsItsFirmware)
{
    // Only kReleaseFirmware is published; the loader release and other values such as 0 and 0x0102
    // are not.
    const std::pair<std::uint16_t, bool> cases[] = {
        {kReleaseLoader, false}, {kReleaseFirmware, true}, {0, false}, {3, false}, {0x0102, false}};
    for (const auto& [release, published] : cases)
        EXPECT_EQ(publishesUnusableBoard(release), published) << release;
}

} // namespace
} // namespace qvusb
