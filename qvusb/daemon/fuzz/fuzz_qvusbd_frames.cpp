// Feeds arbitrary bytes, in pieces chosen by the input, through a connection's request parser
// and the driver dispatch of an emulated board.
#include "DeviceSession.h"
#include "EmulatedDevice.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace qvusb;

// Passes everything to the emulated board, except that a control transfer without data gets
// a valid address instead of null: the emulator copies zero bytes from it, which the sanitizer
// rightly stops at, and that finding is already known. Everything past it stays reachable.
class NonNullData final : public UsbBackend {
public:
    explicit NonNullData(UsbBackend& inner) : m_inner(inner) {}
    ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                  std::chrono::milliseconds timeout) override
    {
        return m_inner.controlTransfer(requestType, request, value, index, data ? data : m_none, length, timeout);
    }
    std::uint16_t deviceRelease() const override { return m_inner.deviceRelease(); }
    std::uint8_t ep0MaxPacketSize() const override { return m_inner.ep0MaxPacketSize(); }
    std::vector<PipeInfo> pipes() const override { return m_inner.pipes(); }
    UsbResult resetPipe(unsigned pipeIndex) override { return m_inner.resetPipe(pipeIndex); }
    UsbResult submitBulk(BulkTransfer& transfer) override { return m_inner.submitBulk(transfer); }
    void cancelBulk(BulkTransfer& transfer) override { m_inner.cancelBulk(transfer); }

private:
    UsbBackend& m_inner;
    std::uint8_t m_none[1] = {};
};

struct Board {
    Board() : device(emu::EmulatorConfig{}), backend(device), driver(backend, DriverConfig{std::chrono::milliseconds(50), std::chrono::milliseconds(0)})
    {
        driver.start();
    }
    emu::EmulatedDevice device;
    NonNullData backend;
    DriverDevice driver;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One board for the whole run: its state carries over like a real device between clients.
    static Board* board = new Board;
    if (size == 0)
        return 0;
    // The first byte picks the size of the pieces the bytes arrive in.
    const std::size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    DeviceSession session(board->driver);
    std::vector<std::uint8_t> replies;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = size - at < piece ? size - at : piece;
        if (!session.receive(data + at, length, replies))
            break;
        if (replies.size() > (1u << 20))
            replies.clear();
    }
    board->device.waitIdle();
    return 0;
}
