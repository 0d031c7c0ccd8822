// Feeds arbitrary bytes, in pieces chosen by the input, through a connection's request parser
// and the driver dispatch of an emulated board.
#include "DeviceSession.h"
#include "EmulatedDevice.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace qvusb;

// The board and the reply memory live for the whole run, as a connection keeps its reply memory
// from one request to the next. A reply buffer made for each input zeroed up to 16 MiB for every
// record read the input asked for, which took most of the time of an input. It is made as large
// as a reply can be at once, so no input grows it: an input that allocates more than it frees is
// run a second time by the fuzzer, to look for a leak.
struct Board {
    Board() : device(emu::EmulatorConfig{}), driver(device, config())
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
