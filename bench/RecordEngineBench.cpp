// The station's recording engine at full rate through the whole device path: an emulated board
// served by the real driver daemon (qvusbd), its input fed from a stream file (--record-source) at
// the input bitrate on the wall clock, recorded through qvapi to a file on disk with direct writes
// and the live analysis on. Prints the CPU time per second of stream of the capture thread, of the
// whole bench process and of qvusbd, and the bytes lost: the driver's overflow count, the board's
// overflow flag (word 7 bit 23), and a comparison of the file with the stream the board was fed.
//
//   record_engine_bench [--seconds N] [--rate BPS] [--megabytes M] [--directory DIR] [--no-analysis]
//                       [--qvusbd PATH]
//
// The stream (M MiB, default 64) and the recording go to a temporary directory under DIR (default
// TMPDIR, else /tmp): a disk, not tmpfs, to measure direct writes. Exit status 1 when a byte was
// lost or differs, or the recording fell behind the rate.

#include "BenchProcess.h"

#include "engine/DecoderWithTrees.h"
#include "engine/RecordRegisters.h"
#include "engine/RecordThread.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/DriverCounterReader.h"
#include "qvapi/Registers.h"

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

// Size of one transport stream packet. It divides the stream size in writeStream and is also
// handed to the engine. The default 64 MiB gives 67108864 / 188 = 356962 packets, dropping the 8
// bytes left over.
constexpr std::size_t kPacketSize = 188;

// Defaults for every setting. `analysis` changes only through --no-analysis. An empty `directory`
// means the system temporary directory.
struct Options {
    int seconds = 30;
    std::uint32_t rate = 214'000'000;
    std::uint64_t megabytes = 64;
    std::string directory;
    std::string qvusbd = QVUSBD_PATH;
    bool analysis = true;
};

// Parses all of `text` as a T within [low, high]. Trailing characters, an empty string, a leading
// sign or space and values too large for T are all rejected.
template <typename T>
std::optional<T> number(const std::string& text, T low, T high)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

constexpr const char* kUsage =
    "usage: record_engine_bench [--seconds 1..3600] [--rate 1000000..214000000] [--megabytes 1..4096] "
    "[--directory DIR] [--no-analysis] [--qvusbd PATH]\n"
    "  --seconds    how long the recording runs (default 30)\n"
    "  --rate       the board's input bitrate (default 214000000)\n"
    "  --megabytes  size of the stream the board is fed, looped (default 64)\n"
    "  --directory  where the stream and the recording go (default: TMPDIR, else /tmp)\n"
    "  --no-analysis  the capture thread writes and does not analyse (SMPTE, raw data, \"Disable Analyzer\")\n";

// --no-analysis is checked before the missing-value test, because it takes no value and may be the
// last argument. Every other flag consumes the next argument. A repeated flag keeps its last
// value, and any error returns nullopt, which main turns into exit status 2.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (name == "--no-analysis") {
            options.analysis = false;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "record_engine_bench: %s needs a value\n%s", name.c_str(), kUsage);
            return std::nullopt;
        }
        const std::string value = argv[++i];
        bool good = true;
        if (name == "--seconds") {
            const auto v = number<int>(value, 1, 3600);
            good = v.has_value();
            options.seconds = v.value_or(0);
        } else if (name == "--rate") {
            const auto v = number<std::uint32_t>(value, 1'000'000, 214'000'000);
            good = v.has_value();
            options.rate = v.value_or(0);
        } else if (name == "--megabytes") {
            const auto v = number<std::uint64_t>(value, 1, 4096);
            good = v.has_value();
            options.megabytes = v.value_or(0);
        } else if (name == "--directory") {
            options.directory = value;
        } else if (name == "--qvusbd") {
            options.qvusbd = value;
        } else {
            good = false;
        }
        if (!good) {
            std::fprintf(stderr, "record_engine_bench: bad %s '%s'\n%s", name.c_str(), value.c_str(), kUsage);
            return std::nullopt;
        }
    }
    return options;
}

// Packets on PIDs 0x100..0x103 with running continuity counters, each numbered in its payload.
bool writeStream(const std::string& path, std::uint64_t megabytes)
{
    // 64 MiB makes 356962 packets. The loop stops early once the stream fails.
    std::ofstream out(path, std::ios::binary);
    const std::uint64_t packets = megabytes * 1'048'576 / kPacketSize;
    std::vector<std::uint8_t> chunk;
    std::uint8_t counters[4] = {};
    for (std::uint64_t i = 0; i < packets && out; ++i) {
        std::uint8_t p[kPacketSize];
        const int stream = static_cast<int>(i % 4);
        std::memset(p, static_cast<int>(0x20 + i % 89), sizeof(p));
        p[0] = 0x47;
        // PID 0x100 + stream, with 0x01 as the high byte and 0..3 as the low byte. No packet here
        // carries a PCR.
        p[1] = 0x01;
        p[2] = static_cast<std::uint8_t>(stream);
        p[3] = static_cast<std::uint8_t>(0x10 | counters[stream]);
        counters[stream] = static_cast<std::uint8_t>((counters[stream] + 1) & 0x0F);
        // The packet index in host byte order fills bytes 4..11. Within one pass, a dropped,
        // repeated or reordered packet therefore changes the bytes firstDifference compares.
        std::memcpy(p + 4, &i, sizeof(i));
        chunk.insert(chunk.end(), p, p + kPacketSize);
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

// Offset of the first byte of `recording` that is not the source, looped from its start; none
// when every byte is.
std::optional<std::uint64_t> firstDifference(const std::string& recording, const std::string& source)
{
    // Treats the recording as if it began at the source's first byte. The source is reread from
    // its start each time it runs out. For example, a 100 MiB recording of a 64 MiB source is
    // checked against the source's first 36 MiB from offset 64 MiB on.
    std::ifstream rec(recording, std::ios::binary);
    std::ifstream src(source, std::ios::binary);
    std::vector<char> a(1 << 20);
    std::vector<char> b(1 << 20);
    std::uint64_t offset = 0;
    for (;;) {
        rec.read(a.data(), static_cast<std::streamsize>(a.size()));
        const auto got = static_cast<std::size_t>(rec.gcount());
        // The end of the recording with no mismatch, and also the result for an empty recording.
        if (got == 0)
            return std::nullopt;
        std::size_t compared = 0;
        while (compared < got) {
            // Reads as many source bytes as the recording block still has. A short read at the
            // source's end leaves the rest for the next turn, after the rewind.
            src.read(b.data(), static_cast<std::streamsize>(got - compared));
            auto have = static_cast<std::size_t>(src.gcount());
            // The source is at its end: clearing eof allows the seek back to byte 0.
            if (have == 0) {
                src.clear();
                src.seekg(0);
                continue;
            }
            // memcmp checks the whole run quickly. The byte loop runs only for a run that differs,
            // to find the exact offset.
            if (std::memcmp(a.data() + compared, b.data(), have) != 0) {
                for (std::size_t i = 0; i < have; ++i)
                    if (a[compared + i] != b[i])
                        return offset + compared + i;
            }
            compared += have;
        }
        offset += got;
    }
}

// Looks for the thread named "zem-record" in what bench::threadCpuSeconds reports for this
// process. It returns 0 when no thread has that name.
double captureThreadCpuSeconds()
{
    for (const auto& [tid, line] : bench::threadCpuSeconds(::getpid()))
        if (line.name == "zem-record")
            return line.cpuSeconds;
    return 0;
}

// A snapshot at the start and at the end of the measured window. `written` comes from
// engine.bytesWritten().
struct Usage {
    Clock::time_point wall;
    double captureThread = 0;
    double process = 0;
    double daemon = 0;
    std::uint64_t written = 0;
};

// Order matters: directory, environment, source stream, daemon fed from it, board, FPGA and
// registers, engine start, measure, stop, compare. Locals are destroyed in reverse, so the engine,
// board and daemon objects go before the store and the directory are removed.
int run(const Options& options)
{
    // --directory only chooses the parent. The run still makes its own mkdtemp directory inside
    // it.
    const fs::path base = options.directory.empty() ? fs::temp_directory_path() : fs::path(options.directory);
    std::string root = (base / "record-engine-bench-XXXXXX").string();
    if (!::mkdtemp(root.data())) {
        std::fprintf(stderr, "record_engine_bench: no temporary directory in %s\n", base.c_str());
        return 1;
    }
    // Removes the source, the recording and the daemon's directories on every return path, and
    // ignores errors.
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
    const std::string storeName = "QVRECORDBENCH_" + std::to_string(::getpid());
    ::setenv("QVUSB_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("QVUSB_DATA_DIR", data.c_str(), 1);
    ::setenv("QVAPI_STORE_NAME", storeName.c_str(), 1);
    struct RemoveStore {
        std::string name;
        ~RemoveStore() { qvapi::CQVDevices::removeObjects(name); }
    } removeStore{storeName};

    // Written before the daemon starts, because its path and the input bitrate are passed on the
    // daemon's command line.
    const std::string source = root + "/source.ts";
    if (!writeStream(source, options.megabytes)) {
        std::fprintf(stderr, "record_engine_bench: cannot write %s\n", source.c_str());
        return 1;
    }
    bench::Daemon daemon("record_engine_bench");
    if (!daemon.start(options.qvusbd, root, "31",
                      {"--record-source", source, "--input-bitrate", std::to_string(options.rate)}))
        return 1;
    bench::ClaimedBoard claimed("record_engine_bench");
    if (!claimed.open(data, {"_DVB_REC.qvxcfg"}))
        return 1;
    CQVBoard* board = claimed.get();
    const std::string& modelName = claimed.modelName();
    // Kept as a copy for overflowBytes, which reads the driver counters by this path.
    const std::string devicePath = claimed.devicePath();

    // The || short-circuits, so the register setup is attempted only after the configuration has
    // loaded. A default RecordSetup is used.
    if (!programRecordFpga(*board, StreamFileKind::Dvb) || !applyRecordSetup(*board, RecordSetup{})) {
        const char* error = board->GetLastErrorString();
        std::fprintf(stderr, "record_engine_bench: the board cannot be prepared: %s\n", error ? error : "");
        return 1;
    }
    // Calls board->GetRegisters() before each read, then takes the word at qvapi::kWordStatusError
    // from a CQvRegisters built on the board.
    const auto statusWord = [&] {
        board->GetRegisters();
        CQvRegisters registers(board);
        return registers.registry().words[qvapi::kWordStatusError];
    };
    // Returns 0 when the driver counters cannot be read.
    const auto overflowBytes = [&]() -> std::uint64_t {
        qvusb::QvDriverCounters counters{};
        return qvapi::readDriverCounters(devicePath.c_str(), &counters) ? counters.recordOverflowBytes : 0;
    };

    DecoderWithTrees<MemoryTree> decoder;
    CRecordThread engine;
    engine.setDecoder(&decoder.decoder);
    // With the analysis off, the capture thread only writes, as the usage text describes.
    engine.setAnalyzerOn(options.analysis);
    engine.setPacketSize(kPacketSize);
    const std::string recording = root + "/recording.ts";
    // Read before the start, so only bytes the driver drops during this recording are counted.
    const std::uint64_t overflowBefore = overflowBytes();
    // The record FIFO reset strobe is given before startFile opens the recording.
    recordFifoResetStrobe(*board, 100ms);
    if (!engine.startFile(*board, recording, -1)) {
        std::fprintf(stderr, "record_engine_bench: %s\n", engine.message().c_str());
        return 1;
    }
    std::printf("record_engine_bench: qvusbd --emulate 31 (%s) fed %llu MiB at %u bit/s on the wall clock, recorded "
                "to %s with the analysis %s\n",
                modelName.c_str(), static_cast<unsigned long long>(options.megabytes), options.rate, recording.c_str(),
                options.analysis ? "on" : "off");

    // Takes wall time, the capture thread's CPU, this process's CPU, the daemon's CPU and the
    // bytes written, all in one snapshot.
    const auto usage = [&] {
        return Usage{Clock::now(), captureThreadCpuSeconds(), bench::ownCpuSeconds(),
                     bench::processCpuSeconds(daemon.pid()), engine.bytesWritten()};
    };
    std::this_thread::sleep_for(1s); // past the start
    const Usage start = usage();
    // Sticky: polled every 100 ms through statusWord. One poll with the overflow bit set fails the
    // run.
    bool overflowFlag = false;
    const auto end = start.wall + std::chrono::seconds(options.seconds);
    // Leaves the loop at the deadline or as soon as the engine stops running.
    while (Clock::now() < end && engine.isRunning()) {
        std::this_thread::sleep_for(100ms);
        overflowFlag = overflowFlag || (statusWord() & recordstatus::kOverflow) != 0;
    }
    // Taken while the recording still runs, so the CPU and byte figures cover only the measured
    // window.
    const Usage stop = usage();
    const bool running = engine.isRunning();
    engine.stopFile(*board);
    // Read after stopFile but before daemon.stop(), while the device path is still served. The
    // difference from overflowBefore covers only this run.
    const std::uint64_t driverLost = overflowBytes() - overflowBefore;
    daemon.stop();
    if (!running) {
        std::fprintf(stderr, "record_engine_bench: the recording ended early: %s\n", engine.endMessage().c_str());
        return 1;
    }

    const double seconds = std::chrono::duration<double>(stop.wall - start.wall).count();
    // The rate is bytes written over wall time. 30 s at 214000000 bit/s is 802500000 bytes.
    const double rate = static_cast<double>(stop.written - start.written) * 8 / seconds;
    // The seconds the written bytes last at the input rate. CPU seconds divided by this, times
    // 100, give percent of one core per second of stream.
    const double streamSeconds = static_cast<double>(stop.written - start.written) * 8 / options.rate;
    const auto perStreamSecond = [&](double from, double to) { return (to - from) / streamSeconds * 100; };
    // Compares the whole file, including the first second before the start snapshot.
    const std::optional<std::uint64_t> difference = firstDifference(recording, source);
    std::printf("recorded %.0f bit/s (%.2f %% of %u) over %.1f s, %llu bytes in all\n", rate, rate / options.rate * 100,
                options.rate, seconds, static_cast<unsigned long long>(engine.bytesWritten()));
    // The temporary string behind c_str() lives until the end of the full expression, so printf
    // still reads valid text.
    std::printf("bytes lost: %llu dropped by the driver, board overflow flag %s, file %s\n",
                static_cast<unsigned long long>(driverLost), overflowFlag ? "SET" : "never set",
                difference ? ("differs from the stream at byte " + std::to_string(*difference)).c_str()
                           : "identical to the stream fed");
    std::printf("CPU per second of stream: capture thread %.2f %% of one core, whole bench process %.2f %%; qvusbd "
                "(driver and emulated board) %.2f %%\n",
                perStreamSecond(start.captureThread, stop.captureThread), perStreamSecond(start.process, stop.process),
                perStreamSecond(start.daemon, stop.daemon));
    // Exit status 1 on any driver loss, a set overflow flag, any differing byte, or a rate below
    // 99 % of the input rate.
    return driverLost > 0 || overflowFlag || difference || rate < 0.99 * options.rate ? 1 : 0;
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
