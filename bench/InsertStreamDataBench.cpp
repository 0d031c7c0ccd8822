// Throughput of the block path: CDecodeStream::InsertStreamData over a multiplex far larger than
// the caches, in 1 MiB blocks, with the block protocol a playback engine uses.
//
// The stream is processed where it lies: each block's reserve is the end of the block before it,
// so CopyStreamData puts the held tail back onto itself and the next block continues it exactly
// as after a copy into a separate buffer, without a copy that would blur the figures. Restamping
// rewrites the stream in place, so passes after the first see restamped input; the work per
// packet is the same.

#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

using namespace streamlens::test;

namespace {

constexpr std::size_t kStreamBytes = std::size_t{256} << 20;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr long kReserve = 512;  // at least one packet of the largest size (208 bytes)
constexpr double kBitrate = 20'000'000;

// A stream with kReserve free bytes in front of it, built once per kind and size.
struct Stream {
    Bytes storage;
    std::size_t length = 0;
    int packetSize = 0;
    std::uint8_t* begin() { return storage.data() + kReserve; }
};

Stream makeStream(Bytes bytes, int packetSize)
{
    Stream s;
    s.length = bytes.size();
    s.packetSize = packetSize;
    s.storage.resize(kReserve + bytes.size());
    std::memcpy(s.storage.data() + kReserve, bytes.data(), bytes.size());
    return s;
}

Stream& multiplex(int packetSize)
{
    static std::map<int, Stream> streams;
    auto it = streams.find(packetSize);
    if (it == streams.end()) {
        MuxSpec shape;
        shape.bitrate = kBitrate;
        shape.packetSize = packetSize;
        shape.seconds = static_cast<double>(kStreamBytes) * 8 / kBitrate;
        it = streams.emplace(packetSize, makeStream(makeMultiplex(shape), packetSize)).first;
    }
    return it->second;
}

Stream& nullPackets()
{
    static Stream stream = [] {
        PacketSpec null;
        null.pid = 8191;
        null.fill = 0x00;
        const Bytes packet = makePacket(null);
        Bytes bytes(kStreamBytes / packet.size() * packet.size());
        for (std::size_t pos = 0; pos < bytes.size(); pos += packet.size())
            std::memcpy(bytes.data() + pos, packet.data(), packet.size());
        return makeStream(std::move(bytes), 188);
    }();
    return stream;
}

void runBlockLoop(benchmark::State& state, Stream& stream, bool restamp)
{
    RecordingTree pidTree, programTree;
    CDecodeStream decoder;
    decoder.SetPidTree(&pidTree);
    decoder.SetProgTree(&programTree);
    decoder.ResetListData(1, 1);
    if (restamp) {
        decoder.SetRestampBitrate(kBitrate);
        decoder.EnablePCRRestamp(1);
        decoder.EnablePTSDTSRestamp(1);
        decoder.EnableTOTTDTRestamp(1);
        decoder.EnableContRestamp(1);
        decoder.SetTimeMode(0);
        decoder.SetTimeOffset(0);
        decoder.ResetPCRRestamp();
        decoder.ResetPTSDTSRestamp(0);
    }
    decoder.ResetStreamData();

    std::uint8_t* const start = stream.begin();
    std::size_t offset = 0;
    std::int64_t bytes = 0;
    std::int64_t lostBlocks = 0;
    for (auto _ : state) {
        if (offset >= stream.length) {
            // The end of the file: the station wraps to its start the same way.
            decoder.ResetStreamData();
            decoder.SetLoop();
            offset = 0;
        }
        const std::size_t n = std::min(kBlockBytes, stream.length - offset);
        std::uint8_t* data = start + offset;
        long length = static_cast<long>(n);
        if (decoder.InsertStreamData(data, length, kReserve) != 1)
            ++lostBlocks;
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(length);
        // The next block's buffer: its reserve is the end of this block, where the tail already lies.
        offset += n;
        decoder.CopyStreamData(start + offset - kReserve, kReserve, stream.storage.data());
        bytes += static_cast<std::int64_t>(n);
    }
    state.SetBytesProcessed(bytes);
    state.counters["packets"] =
        benchmark::Counter(static_cast<double>(bytes) / stream.packetSize, benchmark::Counter::kIsRate);
    // Sanity figures: the analysis must have locked and measured the stream's bitrate.
    state.counters["lost_blocks"] = static_cast<double>(lostBlocks);
    state.counters["measured_Mbps"] = decoder.GetBitRate() / 1e6;
}

void insertStreamDataRestamp(benchmark::State& state)
{
    runBlockLoop(state, multiplex(static_cast<int>(state.range(0))), true);
}

void insertStreamDataAnalysisOnly(benchmark::State& state)
{
    runBlockLoop(state, multiplex(static_cast<int>(state.range(0))), false);
}

void blockLoopNullPackets(benchmark::State& state) { runBlockLoop(state, nullPackets(), false); }

}  // namespace

// The reported names stay those of earlier runs, so that figures compare across versions.
BENCHMARK(insertStreamDataRestamp)->Name("BM_InsertStreamData_Restamp")->Arg(188)->Arg(204)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(insertStreamDataAnalysisOnly)->Name("BM_InsertStreamData_AnalysisOnly")->Arg(188)->Arg(204)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(blockLoopNullPackets)->Name("BM_BlockLoop_NullPackets")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
