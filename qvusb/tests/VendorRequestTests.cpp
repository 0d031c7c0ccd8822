/*
 * Tests VendorRequester against FakeUsbBackend, which records each control call and replays
 * scripted replies per request code. The table-driven test sends an OUT payload through a 64-byte
 * packet size and checks the piece lengths and values the backend saw, and that the concatenated
 * piece data equals the input. The other tests check that a failing piece stops the request with
 * its status, that a short IN piece ends the request early, and how back-end results map to
 * failing statuses.
 */
#include "FakeUsbBackend.h"
#include "VendorRequest.h"

#include <gtest/gtest.h>
#include <vector>

namespace qvusb {
namespace {

using test::ControlCall;
using test::ControlReply;
using test::FakeUsbBackend;

// One table row: the payload length and request value passed to send, then the per-piece lengths
// and values the backend is expected to record, in call order.
struct PieceCase {
    std::size_t length;
    std::uint16_t value;
    std::vector<std::uint16_t> pieceLengths;
    std::vector<std::uint16_t> pieceValues;
};

class VendorPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(VendorPieces, SplitsIntoEndpointZeroPiecesWithContinuationValue)
{
    const PieceCase& c = GetParam();
    FakeUsbBackend usb;
    VendorRequester requester(usb, std::chrono::milliseconds(5000));
    requester.setMaxPacketSize(64);
    // Each byte holds its own index, so a dropped, repeated or reordered piece shows up when the
    // sent bytes are compared with the input.
    std::vector<std::uint8_t> data(c.length);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);

    const VendorResult result = requester.send(VendorDirection::Out, 0x26, c.value, data.data(), data.size());

    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.transferred, c.length);
    std::vector<std::uint16_t> lengths;
    std::vector<std::uint16_t> values;
    std::vector<std::uint8_t> sent;
    for (const ControlCall& call : usb.controlCalls()) {
        EXPECT_EQ(call.request, 0x26);
        EXPECT_EQ(call.requestType, kVendorRequestOut);
        EXPECT_EQ(call.timeout, std::chrono::milliseconds(5000));
        lengths.push_back(call.length);
        values.push_back(call.value);
        sent.insert(sent.end(), call.data.begin(), call.data.end());
    }
    // Example: 200 bytes with a 64-byte packet size gives 64, 64, 64 and a remainder of 200 - 192
    // = 8.
    EXPECT_EQ(lengths, c.pieceLengths);
    EXPECT_EQ(values, c.pieceValues);
    EXPECT_EQ(sent, data);
}

// A zero-length payload still makes one zero-length call. With value 0, every piece after the
// first is expected to carry value 1, while a nonzero value is expected on every piece.
INSTANTIATE_TEST_SUITE_P(Table, VendorPieces,
                         ::testing::Values(PieceCase{0, 0, {0}, {0}}, PieceCase{1, 0, {1}, {0}},
                                           PieceCase{64, 0, {64}, {0}}, PieceCase{65, 0, {64, 1}, {0, 1}},
                                           PieceCase{200, 0, {64, 64, 64, 8}, {0, 1, 1, 1}}, PieceCase{0, 7, {0}, {7}},
                                           PieceCase{65, 7, {64, 1}, {7, 7}},
                                           PieceCase{200, 0x1234, {64, 64, 64, 8}, {0x1234, 0x1234, 0x1234, 0x1234}}));

TEST(VendorRequest, StopsAtTheFirstFailingPieceAndReportsItsStatus)
{
    FakeUsbBackend usb;
    VendorRequester requester(usb, std::chrono::milliseconds(250));
    requester.setMaxPacketSize(64);
    // The first piece gets a default-constructed reply and the second times out, so only two of
    // the four pieces for 200 bytes are attempted.
    usb.scriptReply(0x2E, ControlReply{});
    usb.scriptReply(0x2E, ControlReply{UsbResult::Timeout, std::nullopt});
    std::vector<std::uint8_t> data(200, 1);

    const VendorResult result = requester.send(VendorDirection::Out, 0x2E, 0, data.data(), data.size());

    EXPECT_EQ(result.status, STATUS_IO_TIMEOUT);
    EXPECT_FALSE(ntSuccess(result.status));
    // Exactly two calls means nothing is sent after the timed-out piece, and that piece still used
    // the requester's 250 ms timeout.
    EXPECT_EQ(usb.controlCalls().size(), 2u);
    EXPECT_EQ(usb.controlCalls().at(1).timeout, std::chrono::milliseconds(250));
}

TEST(VendorRequest, ShortInPieceEndsTheRequest)
{
    FakeUsbBackend usb;
    VendorRequester requester(usb, std::chrono::milliseconds(5000));
    requester.setMaxPacketSize(64);
    // A full 64-byte piece followed by a 10-byte one; 10 is less than 64, so the request stops
    // with 74 bytes transferred although 200 were asked for.
    usb.scriptReply(0x2F, ControlReply{UsbResult::Success, std::vector<std::uint8_t>(64, 3)});
    usb.scriptReply(0x2F, ControlReply{UsbResult::Success, std::vector<std::uint8_t>(10, 4)});
    std::vector<std::uint8_t> data(200, 0);

    const VendorResult result = requester.send(VendorDirection::In, 0x2F, 0, data.data(), data.size());

    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.transferred, 74u);
    EXPECT_EQ(usb.controlCalls().size(), 2u);
    EXPECT_EQ(usb.controlCalls().at(0).requestType, kVendorRequestIn);
}

TEST(VendorRequest, MapsBackEndFailuresToFailingStatuses)
{
    // Stall and Error both map to STATUS_UNSUCCESSFUL, and every mapped status must count as a
    // failure under ntSuccess.
    const std::pair<UsbResult, NtStatus> table[] = {
        {UsbResult::Timeout, STATUS_IO_TIMEOUT}, {UsbResult::NoDevice, STATUS_DEVICE_REMOVED},
        {UsbResult::Stall, STATUS_UNSUCCESSFUL}, {UsbResult::NoMemory, STATUS_NO_MEMORY},
        {UsbResult::Error, STATUS_UNSUCCESSFUL},
    };
    for (const auto& [result, status] : table) {
        EXPECT_EQ(statusFromUsbResult(result), status);
        EXPECT_FALSE(ntSuccess(status));
    }
}

} // namespace
} // namespace qvusb
