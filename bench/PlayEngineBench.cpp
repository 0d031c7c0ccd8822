// The station's play engine at full rate through the whole device path: a transport stream file on
// disk, read directly, looped with PCR, PTS/DTS and continuity restamping through the decoder, to
// an emulated board served by the real driver daemon (qvusbd) whose time follows the wall clock.
// Prints the CPU time the engine spends per second of stream (its play thread, and the whole
// process with the polls of the control thread) and whether the emulated board's underflow flag
// (word 7 bit 28 or 30) was ever set after the output started.
//
//   play_engine_bench [--seconds N] [--rate BPS] [--file PATH | --megabytes M] [--qvusbd PATH]
//
// Without --file the bench writes a stream of M MiB (default 256) into a temporary directory
// (TMPDIR, else /tmp): packets on four PIDs, a PCR every 1000 packets at the rate. Exit status 1
// when the output underflowed or played below 99 % of the rate.

#include "BenchProcess.h"

#include "engine/DecoderWithTrees.h"
#include "engine/FilePassLoop.h"
#include "engine/PlayEngine.h"
#include "engine/PlayFileModel.h"
#include "engine/PlayFpga.h"
#include "engine/PlayRegisters.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"

#include "streamlens/MemoryTree.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zem::engine;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Size of one transport stream packet. writeStream makes its packet count by dividing the byte
// count by it, so 256 MiB gives 268435456 / 188 = 1427848 packets, and the last 32 bytes are left
// out.
constexpr std::size_t kPacketSize = 188;

// Defaults for every setting. parseOptions overwrites only the flags it is given. An empty `file`
// means run writes a stream of `megabytes` MiB itself. `qvusbd` starts from the build-time
// QVUSBD_PATH.
struct Options {
    int seconds = 30;
    std::uint32_t rate = 214'000'000;
    std::string file;
    std::uint64_t megabytes = 256;
    std::string qvusbd = QVUSBD_PATH;
};

// Parses all of `text` as a T within [low, high]. from_chars must consume every character, so
// "30s", "", " 30" and "+30" are rejected. A value too large for T fails with result_out_of_range,
// and a minus sign fails for the unsigned types.
template <typename T>
std::optional<T> number(const std::string& text, T low, T high)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// The ranges printed here are the bounds parseOptions passes to number(). If one changes, the
// other has to change with it.
constexpr const char* kUsage =
    "usage: play_engine_bench [--seconds 1..3600] [--rate 100000..214000000] [--file PATH | --megabytes 16..4096] "
    "[--qvusbd PATH]\n"
    "  --seconds    how long the output is measured once it runs (default 30)\n"
    "  --rate       output and restamp bitrate (default 214000000)\n"
    "  --file       the stream to play; without it one of --megabytes MiB is written (default 256)\n";

// Every flag except --help and -h takes the next argument as its value, and a repeated flag keeps
// its last value. Any unknown flag, missing value or bad number returns nullopt, which main turns
// into exit status 2. --help prints and exits with 0 right here.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "play_engine_bench: %s needs a value\n%s", name.c_str(), kUsage);
            return std::nullopt;
        }
        const std::string value = argv[++i];
        // --file and --qvusbd accept any text, so `good` stays true for them. On failure the
        // value_or(0) written into options is never used, because the function returns nullopt.
        bool good = true;
        if (name == "--seconds") {
            const auto v = number<int>(value, 1, 3600);
            good = v.has_value();
            options.seconds = v.value_or(0);
        } else if (name == "--rate") {
            const auto v = number<std::uint32_t>(value, 100'000, 214'000'000);
            good = v.has_value();
            options.rate = v.value_or(0);
        } else if (name == "--megabytes") {
            const auto v = number<std::uint64_t>(value, 16, 4096);
            good = v.has_value();
            options.megabytes = v.value_or(0);
        } else if (name == "--file") {
            options.file = value;
        } else if (name == "--qvusbd") {
            options.qvusbd = value;
        } else {
            good = false;
        }
        if (!good) {
            std::fprintf(stderr, "play_engine_bench: bad %s '%s'\n%s", name.c_str(), value.c_str(), kUsage);
            return std::nullopt;
        }
    }
    return options;
}

// Packets on PIDs 0x100..0x103 with running continuity counters; PID 0x100 carries a PCR every
// 1000 packets, as far apart in time as the packets are at `rate`.
bool writeStream(const std::string& path, std::uint64_t megabytes, std::uint32_t rate)
{
    std::ofstream out(path, std::ios::binary);
    // Whole packets only. At the 4096 MiB maximum that is about 22.8 million packets. The PCR
    // product i * 188 * 8 * 27e6 then stays near 9.3e17, inside uint64_t.
    const std::uint64_t packets = megabytes * 1'048'576 / kPacketSize;
    std::vector<std::uint8_t> chunk;
    chunk.reserve(4096 * kPacketSize);
    // One 4-bit continuity counter per PID, indexed by `stream`.
    std::uint8_t counters[4] = {};
    for (std::uint64_t i = 0; i < packets && out; ++i) {
        std::uint8_t p[kPacketSize];
        // PIDs rotate 0x100, 0x101, 0x102, 0x103. Since 1000 is a multiple of 4, every packet with
        // i % 1000 == 0 falls on PID 0x100, so each thousandth packet carries a PCR.
        const int stream = static_cast<int>(i % 4);
        const int pid = 0x100 + stream;
        // The filler byte runs through 0x20..0x78, so neighbouring packets differ.
        std::memset(p, static_cast<int>(0x20 + i % 89), sizeof(p));
        p[0] = 0x47;
        p[1] = static_cast<std::uint8_t>(pid >> 8);
        p[2] = static_cast<std::uint8_t>(pid & 0xFF);
        if (stream == 0 && i % 1000 == 0) {
            // 0x30 marks an adaptation field followed by payload. The low nibble is the continuity
            // counter.
            p[3] = static_cast<std::uint8_t>(0x30 | counters[stream]);
            p[4] = 7;     // adaptation field: flags and PCR
            p[5] = 0x10;  // PCR flag
            // The PCR is the 27 MHz tick at which the packet's first bit starts at `rate`. For i =
            // 1000 at 214000000 bit/s: 1504000 bits * 27e6 / 214e6 = 189757 ticks, which splits
            // into base 632 and extension 157.
            const std::uint64_t pcr = i * kPacketSize * 8 * 27'000'000 / rate;
            const std::uint64_t base = pcr / 300;
            const std::uint64_t extension = pcr % 300;
            // The 33-bit base is spread over p[6..9] and the top bit of p[10]. The six reserved
            // bits (0x7E) are set, and the 9-bit extension's high bit is bit 0 of p[10].
            p[6] = static_cast<std::uint8_t>(base >> 25);
            p[7] = static_cast<std::uint8_t>(base >> 17);
            p[8] = static_cast<std::uint8_t>(base >> 9);
            p[9] = static_cast<std::uint8_t>(base >> 1);
            p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
            p[11] = static_cast<std::uint8_t>(extension & 0xFF);
        } else {
            // Payload only, with no adaptation field.
            p[3] = static_cast<std::uint8_t>(0x10 | counters[stream]);
        }
        // The counter wraps from 15 back to 0, as the 4-bit field does.
        counters[stream] = static_cast<std::uint8_t>((counters[stream] + 1) & 0x0F);
        chunk.insert(chunk.end(), p, p + kPacketSize);
        // Written in blocks of 4096 packets (770048 bytes). The loop stops early once the stream
        // fails.
        if (chunk.size() >= 4096 * kPacketSize) {
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    // Writes the last partial block, which may be empty. The return value then shows whether every
    // write succeeded.
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    return static_cast<bool>(out);
}

// Looks for the thread named "zem-play" in what bench::threadCpuSeconds reports for this process.
// It returns 0 when no thread has that name, so both snapshots would read 0 and the play-thread
// figure would print 0.
double playThreadCpuSeconds()
{
    for (const auto& [tid, line] : bench::threadCpuSeconds(::getpid()))
        if (line.name == "zem-play")
            return line.cpuSeconds;
    return 0;
}

// A snapshot taken at the start and at the end of the measured window. run reports only the
// differences between the two.
struct Usage {
    Clock::time_point wall;
    double playThread = 0;
    double process = 0;
    double daemon = 0;
    std::uint64_t played = 0;
};

// Order matters: directory, environment, stream, daemon, board, FPGA programme, registers, file
// model, engine start, then wait for Playing, then measure. Locals are destroyed in reverse, so
// the engine, board and daemon objects go before the store and the directory are removed.
int run(const Options& options)
{
    // mkdtemp replaces XXXXXX in place, so `root` holds the created name afterwards.
    // std::string::data() is writable since C++17.
    std::string root = (fs::temp_directory_path() / "play-engine-bench-XXXXXX").string();
    if (!::mkdtemp(root.data())) {
        std::fprintf(stderr, "play_engine_bench: no temporary directory\n");
        return 1;
    }
    // Removes the whole temporary tree on every return path and ignores errors. That includes the
    // written stream and the daemon's runtime and data directories.
    struct RemoveRoot {
        std::string path;
        ~RemoveRoot()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeRoot{root};
    const std::string data = root + "/data";
    fs::create_directories(data);
    // The process id keeps the store names of benches running at the same time apart.
    const std::string storeName = "QVPLAYBENCH_" + std::to_string(::getpid());
    ::setenv("QVUSB_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("QVUSB_DATA_DIR", data.c_str(), 1);
    ::setenv("QVAPI_STORE_NAME", storeName.c_str(), 1);
    // Calls removeObjects for this run's store name on every return from run.
    struct RemoveStore {
        std::string name;
        ~RemoveStore() { qvapi::CQVDevices::removeObjects(name); }
    } removeStore{storeName};

    std::string path = options.file;
    if (path.empty()) {
        path = root + "/stream.ts";
        // Written at the same rate the engine restamps and outputs at, so the PCR spacing in the
        // file matches the output rate.
        if (!writeStream(path, options.megabytes, options.rate)) {
            std::fprintf(stderr, "play_engine_bench: cannot write %s\n", path.c_str());
            return 1;
        }
    }

    bench::Daemon daemon("play_engine_bench");
    // Any failure returns 1. The guards above still clean up, because they are declared earlier.
    if (!daemon.start(options.qvusbd, root, "31", {}))
        return 1;
    bench::ClaimedBoard claimed("play_engine_bench");
    if (!claimed.open(data, {"_DVB_PLAY.qvxcfg"}))
        return 1;
    CQVBoard* board = claimed.get();
    const std::string& modelName = claimed.modelName();

    // The play configuration is loaded before applyPlaySetup writes the play registers.
    if (!programPlayFpga(*board, StreamFileKind::Dvb)) {
        const char* error = board->GetLastErrorString();
        std::fprintf(stderr, "play_engine_bench: loading the play configuration failed: %s\n", error ? error : "");
        return 1;
    }
    // File and output bitrate are equal, so the engine plays the stream at its own restamped rate.
    PlaySetup setup;
    setup.fileBitrate = options.rate;
    setup.outputBitrate = options.rate;
    if (!applyPlaySetup(*board, setup)) {
        std::fprintf(stderr, "play_engine_bench: the play registers cannot be written\n");
        return 1;
    }

    DecoderWithTrees<MemoryTree> decoder;
    PlayFileModel model;
    model.setPath(path);
    // The file must examine as a transport stream and give a nonzero packet size. That size then
    // becomes the engine's null packet size.
    if (!model.examineTransportStream(decoder.decoder) || model.packetSize() == 0) {
        std::fprintf(stderr, "play_engine_bench: %s is no transport stream that can be read\n", path.c_str());
        return 1;
    }
    PassSettings settings;
    settings.restampBitrate = options.rate;
    settings.pcrRestamp = true;
    settings.ptsDtsRestamp = true;
    settings.continuityRestamp = true;
    // Restamping uses the same rate as the output. PCR, PTS/DTS and continuity restamping are all
    // switched on.
    FilePassLoop::applyPlayStart(decoder.decoder, settings);

    CPlayEngine engine;
    engine.setDecoder(&decoder.decoder);
    engine.setNullPacketSize(model.packetSize());
    engine.setStreamBitrate(options.rate);
    // Looping keeps the output running past the end of the file. status.loopCount reports how many
    // passes were made.
    engine.setLoop(true);
    const PlayStartResult started = engine.startFile(*board, path);
    if (started != PlayStartResult::Started) {
        std::fprintf(stderr, "play_engine_bench: %s\n", CPlayEngine::startMessage(started));
        return 1;
    }
    std::printf("play_engine_bench: %s (%llu bytes) looped at %u bit/s with PCR, PTS/DTS and continuity restamping "
                "to qvusbd --emulate 31 (%s), device time on the wall clock\n",
                path.c_str(), static_cast<unsigned long long>(model.size()), options.rate, modelName.c_str());

    // Takes wall time, the play thread's CPU, this process's CPU and the daemon's CPU, together
    // with the bytes played, all in one snapshot.
    const auto usage = [&](std::uint64_t played) {
        return Usage{Clock::now(), playThreadCpuSeconds(), bench::ownCpuSeconds(), bench::processCpuSeconds(daemon.pid()),
                     played};
    };
    // Polls every 100 ms for at most 60 s. Any state other than Buffering ends the wait at once.
    const auto giveUp = Clock::now() + 60s;
    PlayStatus status = engine.poll();
    while (status.state == PlayState::Buffering && Clock::now() < giveUp) {
        std::this_thread::sleep_for(100ms);
        status = engine.poll();
    }
    // Anything but Playing, including still Buffering after 60 s, fails with the engine's end
    // message.
    if (status.state != PlayState::Playing) {
        std::fprintf(stderr, "play_engine_bench: the output did not start (%s)\n", CPlayEngine::endMessage(status.end));
        return 1;
    }
    // The start snapshot is taken only once the state is Playing, so buffering time and CPU stay
    // out of the figures.
    const Usage start = usage(status.bytesPlayed);
    // The device FIFO level, ring fill and bytes in flight, summed, then printed divided by 1e6 as
    // MB.
    const double buffered = static_cast<double>(status.deviceFifoLevel) + status.ringFill + status.inFlight;
    // Sticky: the flag is checked in the first Playing status and in every poll after it. One poll
    // with the flag set is enough to fail the run.
    bool underflow = (status.playErrors & playStatus::kUnderflow) != 0;
    std::uint32_t lowestFifo = status.deviceFifoLevel;
    const auto end = start.wall + std::chrono::seconds(options.seconds);
    // Leaves the loop at the deadline or as soon as the state stops being Playing.
    while (Clock::now() < end && status.state == PlayState::Playing) {
        std::this_thread::sleep_for(100ms);
        status = engine.poll();
        underflow = underflow || (status.playErrors & playStatus::kUnderflow) != 0;
        lowestFifo = std::min(lowestFifo, status.deviceFifoLevel);
    }
    // Taken before engine.stop() and daemon.stop(), so the CPU and byte counts cover only the
    // played window.
    const Usage stop = usage(status.bytesPlayed);
    const bool playing = status.state == PlayState::Playing;
    engine.stop();
    daemon.stop();
    if (!playing) {
        std::fprintf(stderr, "play_engine_bench: the play ended early: %s\n", CPlayEngine::endMessage(engine.lastEnd()));
        return 1;
    }

    // The rate is bytes played over wall time. 30 s at 214000000 bit/s is 802500000 bytes.
    const double seconds = std::chrono::duration<double>(stop.wall - start.wall).count();
    const double rate = static_cast<double>(stop.played - start.played) * 8 / seconds;
    // The seconds the played bytes last at the nominal rate. CPU seconds divided by this, times
    // 100, give percent of one core. For example, 0.6 CPU s over 30 stream s is 2 %.
    const double streamSeconds = static_cast<double>(stop.played - start.played) * 8 / options.rate;
    const auto perStreamSecond = [&](double from, double to) { return (to - from) / streamSeconds * 100; };
    std::printf("output  %.0f bit/s (%.2f %% of %u) over %.1f s, %llu passes; buffered at the start %.1f MB, device "
                "FIFO never below %.1f MB\n",
                rate, rate / options.rate * 100, options.rate, seconds, static_cast<unsigned long long>(status.loopCount),
                buffered / 1e6, lowestFifo / 1e6);
    std::printf("underflow flag after the start: %s\n", underflow ? "SET" : "never set");
    std::printf("engine CPU per second of stream: play thread %.2f %% of one core, whole bench process %.2f %%; "
                "qvusbd (driver and emulated board) %.2f %%\n",
                perStreamSecond(start.playThread, stop.playThread), perStreamSecond(start.process, stop.process),
                perStreamSecond(start.daemon, stop.daemon));
    // Exit status 1 on any underflow, or when the rate falls below 99 % of the nominal rate
    // (211860000 bit/s at the default).
    return underflow || rate < 0.99 * options.rate ? 1 : 0;
}

}  // namespace

// A bad command line gives 2. Otherwise the status is run's 0 or 1.
int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options)
        return 2;
    return run(*options);
}
