// Feeds arbitrary bytes through CDecodeStream the way the playback engine does: blocks read behind
// a reserve, InsertStreamData, use of the returned range, CopyStreamData into the next block's
// buffer. Every block lives in its own exactly sized heap buffer, so reading or writing outside
// the caller's bytes is caught by AddressSanitizer, and a returned range outside the buffer traps.
//
// Input layout (little-endian); an all-zero header means "everything on, defaults":
//   0      switches, a set bit turns off: 0 PCR, 1 PTS/DTS, 2 TOT/TDT, 3 continuity restamp,
//          4 error insertion; bit 5 selects time mode 1 instead of 0
//   1      packet size hint: 0 none, 1..4 stamps a sync byte every 188/192/204/208 bytes
//   2      restamp bitrate, index into kBitrates
//   3      reserve, index into kReserves
//   4      error insertion mode (passed as it is, so modes outside 1..3 are exercised too)
//   5..8   error insertion distance, signed 32 bits (the settings store's type)
//   9..10  error insertion count, signed 16 bits
//   11     number of block entries n (0: one entry of 4096 bytes)
//   12..   n entries of three bytes: block length (16 bits) and an action before the block
//          (0..3 none, 4 loop, 5 seek, 6 display update, 7 list reset)
//   rest   the stream, cut into blocks at the entries' lengths, cycling through them

#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/RecordingViews.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kHeader = 12;
// Rates a caller can set, the unusable ones included (0 is the station's "default" kind), and
// one so small that the restamp's tick counts leave the 64-bit range.
constexpr double kBitrates[] = {20'000'000, 1'000, 214'000'000, 1.0, 0, -1,
                                std::numeric_limits<double>::quiet_NaN(), 1e-300};
constexpr long kReserves[] = {208, 512, 100, 0};
constexpr int kSizes[] = {0, 188, 192, 204, 208};
// Display updates in the middle of an input, at the most. The station redraws twice a second, not
// after every few blocks; redrawing after each of hundreds of small blocks finds nothing new and
// made up most of an input's time.
constexpr int kMaxDisplayUpdates = 4;
// List resets in the middle of an input, at the most. The station replaces the lists when a file is
// opened, not every few blocks; a fresh list per block made most of an input's time go to building
// lists and found nothing a couple of resets do not.
constexpr int kMaxListResets = 2;

struct Block {
    std::size_t length;
    int action;
};

std::int32_t read32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                     (std::uint32_t{p[3]} << 24));
}

// One block's buffer: reserve bytes, then the block, nothing more.
struct BlockBuffer {
    BlockBuffer(long reserve, std::size_t length)
        : size(static_cast<std::size_t>(reserve) + length), bytes(new std::uint8_t[std::max<std::size_t>(size, 1)])
    {
    }
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> bytes;
};

void configure(CDecodeStream& decoder, const std::uint8_t* h)
{
    const int off = h[0];
    decoder.SetRestampBitrate(kBitrates[h[2] % std::size(kBitrates)]);
    decoder.EnablePCRRestamp(off & 0x01 ? 0 : 1);
    decoder.EnablePTSDTSRestamp(off & 0x02 ? 0 : 1);
    decoder.EnableTOTTDTRestamp(off & 0x04 ? 0 : 1);
    decoder.EnableContRestamp(off & 0x08 ? 0 : 1);
    decoder.SetTimeMode(off & 0x20 ? 1 : 0);
    decoder.SetTimeOffset(read32(h + 5));
    decoder.ResetPCRRestamp();
    decoder.ResetPTSDTSRestamp(0);
    decoder.SetErrorInsertion(h[4], read32(h + 5), static_cast<std::int16_t>(h[9] | (h[10] << 8)));
    decoder.EnableErrorInserion(off & 0x10 ? 0 : 1);
}

}  // namespace

// The decoder pauses 100 ms when a tail does not fit the reserve, which gives a playing engine time
// but would cut the fuzzer to a few inputs per second with the small reserves above. The pause is
// skipped here; the library calls nanosleep through its import, so this definition takes its place.
extern "C" int nanosleep(const struct timespec* /*request*/, struct timespec* remaining)
{
    if (remaining)
        *remaining = {};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < kHeader)
        return 0;
    const std::uint8_t* header = input;
    std::vector<Block> blocks;
    std::size_t pos = kHeader;
    const int entries = header[11];
    for (int i = 0; i < entries && pos + 3 <= size; ++i, pos += 3)
        blocks.push_back({static_cast<std::size_t>(input[pos] | (input[pos + 1] << 8)), input[pos + 2] & 7});
    if (blocks.empty())
        blocks.push_back({4096, 0});

    std::vector<std::uint8_t> stream(input + pos, input + size);
    if (const int s = kSizes[header[1] % std::size(kSizes)])
        for (std::size_t i = 0; i < stream.size(); i += static_cast<std::size_t>(s))
            stream[i] = 0x47;

    const long reserve = kReserves[header[3] % std::size(kReserves)];
    streamlens::test::RecordingTree pidTree, programTree;
    CDecodeStream decoder;
    decoder.SetPidTree(&pidTree);
    decoder.SetProgTree(&programTree);  // fresh lists, as ResetListData would give (action 7 calls it)
    configure(decoder, header);
    decoder.ResetStreamData();

    std::unique_ptr<BlockBuffer> previous;
    std::size_t offset = 0;
    std::size_t emptyInARow = 0;
    unsigned checksum = 0;
    int displayUpdates = 0;
    int listResets = 0;
    const auto updateDisplay = [&] {
        if (displayUpdates < kMaxDisplayUpdates) {
            ++displayUpdates;
            decoder.UpdateDisplay(1, 1);
        }
    };
    for (std::size_t n = 0; offset < stream.size() && emptyInARow <= blocks.size(); ++n) {
        const Block& b = blocks[n % blocks.size()];
        const std::size_t length = std::min(b.length, stream.size() - offset);
        emptyInARow = length ? 0 : emptyInARow + 1;

        switch (b.action) {
        case 4:  // the file wrapped to its start
            decoder.ResetStreamData();
            decoder.SetLoop();
            break;
        case 5:  // a seek within the range
            decoder.ResetStreamData();
            decoder.ResetPCRRestamp();
            decoder.ResetPTSDTSRestamp(static_cast<std::int64_t>(offset) * 977);
            decoder.ResetFirstPCR();
            break;
        case 6:
            updateDisplay();
            break;
        case 7:  // a new run: lists replaced, settings given again
            if (listResets++ >= kMaxListResets)
                break;
            decoder.ResetListData(1, 1);
            configure(decoder, header);
            decoder.ResetStreamData();
            break;
        default:
            break;
        }

        auto buffer = std::make_unique<BlockBuffer>(reserve, length);
        std::uint8_t* const start = buffer->bytes.get();
        if (length)
            std::memcpy(start + reserve, stream.data() + offset, length);
        if (previous)
            decoder.CopyStreamData(start, reserve, start);
        previous.reset();  // the tail must not be needed any more: its block is gone

        std::uint8_t* data = start + reserve;
        long dataLength = static_cast<long>(length);
        decoder.InsertStreamData(data, dataLength, reserve);
        // The caller sends the returned range: it must lie inside its buffer.
        if (dataLength < 0 || data < start || data + dataLength > start + buffer->size)
            __builtin_trap();
        for (long i = 0; i < dataLength; ++i)
            checksum += data[i];

        if (n % 8 == 7)
            updateDisplay();
        offset += length;
        previous = std::move(buffer);
    }

    if (previous) {
        const int tail = decoder.getTailLength();
        std::vector<std::uint8_t> target(static_cast<std::size_t>(std::max(tail, 0)) + 1);
        decoder.CopyRemaningStreamDataToBuffer(nullptr, 0, target.data(), static_cast<long>(target.size()));
    }
    decoder.UpdateDisplay(1, 1);
    streamlens::test::RecordingList list;
    decoder.ShowPidFilterInfo(&list);
    int selected = 0;
    checksum += static_cast<unsigned>(decoder.IsPidKnown(0x100, selected));
    checksum += static_cast<unsigned>(decoder.GetBitRate() > 0);
    volatile unsigned sink = checksum;
    (void)sink;
    return 0;
}
