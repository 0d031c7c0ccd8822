// Feeds arbitrary bytes, in pieces chosen by the input, through a connection's request parser
// and the driver dispatch of an emulated board.
#include "DeviceSession.h"
#include "EmulatedDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace {

using namespace qvusb;

// The fuzzed board sits on a host that lets only a few bulk transfers of a pipe wait at once,
// as a small usbfs memory limit does: further submits fail with NoMemory. Every record start
// otherwise zeroes, submits and (at the next start or stop) cancels a hundred 64 KiB transfers,
// which took most of an input's time once the corpus had learnt to start recording; the full
// hundred are for the tests and the benchmark to drive. The driver's paths for a host that
// grants less than it asks for come under the fuzzer on the way.
constexpr std::size_t kHostTransfersPerPipe = 4;

class ScarceTransfers final : public UsbBackend, private BulkCompletionSink {
public:
    ScarceTransfers(UsbBackend& inner, std::size_t perPipe) : m_inner(inner), m_perPipe(perPipe) {}

    ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                  std::chrono::milliseconds timeout) override
    {
        return m_inner.controlTransfer(requestType, request, value, index, data, length, timeout);
    }
    std::uint16_t deviceRelease() const override { return m_inner.deviceRelease(); }
    std::uint8_t ep0MaxPacketSize() const override { return m_inner.ep0MaxPacketSize(); }
    std::vector<PipeInfo> pipes() const override { return m_inner.pipes(); }
    UsbResult resetPipe(unsigned pipeIndex) override { return m_inner.resetPipe(pipeIndex); }
    void cancelBulk(BulkTransfer& transfer) override { m_inner.cancelBulk(transfer); }

    // The completion comes here first, to count the transfer out, and then goes to its owner.
    UsbResult submitBulk(BulkTransfer& transfer) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_inFlight[transfer.pipeIndex] >= m_perPipe)
                return UsbResult::NoMemory;
            ++m_inFlight[transfer.pipeIndex];
            m_owners[&transfer] = transfer.sink;
        }
        transfer.sink = this;
        const UsbResult result = m_inner.submitBulk(transfer);
        if (result != UsbResult::Success)
            countOut(transfer);
        return result;
    }

private:
    void onBulkComplete(BulkTransfer& transfer) override { countOut(transfer)->onBulkComplete(transfer); }
    BulkCompletionSink* countOut(BulkTransfer& transfer)
    {
        std::lock_guard lock(m_mutex);
        --m_inFlight[transfer.pipeIndex];
        const auto owner = m_owners.find(&transfer);
        transfer.sink = owner->second;
        m_owners.erase(owner);
        return transfer.sink;
    }

    UsbBackend& m_inner;
    const std::size_t m_perPipe;
    std::mutex m_mutex;
    std::map<unsigned, std::size_t> m_inFlight;
    std::map<const BulkTransfer*, BulkCompletionSink*> m_owners;
};

// The board and the reply memory live for the whole run, as a connection keeps its reply memory
// from one request to the next. A reply buffer made for each input zeroed up to 16 MiB for every
// record read the input asked for, which took most of the time of an input. It is made as large
// as a reply can be at once, so no input grows it: an input that allocates more than it frees is
// run a second time by the fuzzer, to look for a leak.
struct Board {
    Board() : device(emu::EmulatorConfig{}), host(device, kHostTransfersPerPipe), driver(host, config())
    {
        driver.start();
        reply.prepare(kFrameMaxStreamLength);
    }
    static DriverConfig config()
    {
        DriverConfig config;
        config.controlTimeout = std::chrono::milliseconds(50);
        config.playDrainLimit = std::chrono::milliseconds(0);
        config.imageTransferTimeout = std::chrono::milliseconds(50);
        return config;
    }
    emu::EmulatedDevice device;
    ScarceTransfers host;
    DriverDevice driver;
    ReplyBuffer reply;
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
    // The bytes take the server's path: into the body of the frame in progress where there is
    // one, else through the parser, a frame at a time.
    DeviceSession session(board->driver);
    ReplyBuffer& reply = board->reply;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min(piece, size - at);
        if (auto [space, room] = session.bodySpace(length); space != nullptr) {
            const std::size_t count = std::min(room, length);
            std::memcpy(space, data + at, count);
            session.bodyFilled(count);
            at += count;
        } else {
            at += session.feed(data + at, length);
        }
        if (session.frameError() != FrameError::None)
            break;
        if (session.hasFrame()) {
            RequestParser::Frame frame = session.takeFrame();
            const bool keep = session.handle(frame, reply);
            reply.clear();
            session.recycle(std::move(frame.body));
            if (!keep)
                break;
        }
    }
    board->device.waitIdle();
    return 0;
}
