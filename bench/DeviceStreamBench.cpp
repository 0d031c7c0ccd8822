// Play and record through the whole device path: this process drives a board through qvapi as
// the station's play and capture threads do, and the real driver daemon (qvusbd) serves an
// emulated board whose time follows the wall clock, so the FPGA drains and fills at the
// configured rates. Prints the rates achieved and the CPU time each process spent per second of
// stream, as a share of one core.
//
//   device_stream_bench [--seconds N] [--rate BPS] [--block BYTES] [--qvusbd PATH]
//
// The record runs at --rate when qvusbd offers --input-bitrate for its emulated boards, and at
// the emulated board's own input rate otherwise.
//
// The daemon's CPU figure includes the emulated board, which runs inside it: on real hardware the
// driver's share is that figure minus the emulator's work. Where the daemon names its threads the
// driver's share (socket loop and request workers) is printed apart.

#include "BenchProcess.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "qvapi/DeviceStore.h"
#include "qvapi/Registers.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench::Daemon;
using bench::ownCpuSeconds;
using bench::processCpuSeconds;
using bench::StatLine;
using bench::threadCpuSeconds;
using bench::writeConfigurationFiles;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kPacketSize = 188;
constexpr std::uint32_t kPlayRunning = 1u << 31;   // word 1: output running
constexpr std::uint32_t kPlayActive = 1u << 28;    // word 1: play path active
constexpr std::uint32_t kPlayDvb = 1u << 0;        // word 1: DVB kind
constexpr std::uint32_t kPlayBit11 = 1u << 11;     // word 1: set by the play tab at activation
constexpr std::uint32_t kCaptureRunning = 1u << 31;  // word 0: capture running
constexpr std::uint32_t kRecordActive = 1u << 28;    // word 0: record path active

struct Options {
    int seconds = 10;
    std::uint32_t rate = 214'000'000;
    std::size_t block = std::size_t{1} << 20;
    std::string qvusbd = QVUSBD_PATH;
};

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
    "usage: device_stream_bench [--seconds 1..3600] [--rate 100000..214000000] [--block 65536..1048576] "
    "[--qvusbd PATH]\n"
    "  --seconds  length of the play and of the record measurement (default 10)\n"
    "  --rate     output bitrate of the play, and input bitrate of the record where qvusbd can set it\n"
    "  --block    bytes per SendPlayPacket, cut to whole 188-byte packets (default 1048576)\n";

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
            std::fprintf(stderr, "device_stream_bench: %s needs a value\n", name.c_str());
            return std::nullopt;
        }
        const std::string value = argv[++i];
        bool good = true;
        if (name == "--seconds") {
            const auto v = number<int>(value, 1, 3600);
            good = v.has_value();
            options.seconds = v.value_or(0);
        } else if (name == "--rate") {
            const auto v = number<std::uint32_t>(value, 100'000, 214'000'000);
            good = v.has_value();
            options.rate = v.value_or(0);
        } else if (name == "--block") {
            const auto v = number<std::size_t>(value, 65536, std::size_t{1} << 20);
            good = v.has_value();
            options.block = v.value_or(0);
        } else if (name == "--qvusbd") {
            options.qvusbd = value;
        } else {
            good = false;
        }
        if (!good) {
            std::fprintf(stderr, "device_stream_bench: bad %s '%s'\n%s", name.c_str(), value.c_str(), kUsage);
            return std::nullopt;
        }
    }
    // Whole transport packets, as a play thread sends them.
    options.block -= options.block % kPacketSize;
    return options;
}

// Whether the daemon can set the emulated board's input rate (its usage names the option).
bool daemonHasInputRateOption(const std::string& program)
{
    const std::string command = "'" + program + "' --help 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    std::string text;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
        text.append(buffer, n);
    ::pclose(pipe);
    return text.find("--input-bitrate") != std::string::npos;
}

struct Usage {
    Clock::time_point wall;
    double daemonCpu = 0;
    double ownCpu = 0;
    std::map<long, StatLine> daemonThreads;
};

Usage usageNow(pid_t daemon)
{
    return Usage{Clock::now(), processCpuSeconds(daemon), ownCpuSeconds(), threadCpuSeconds(daemon)};
}

struct ThreadShare {
    long tid = 0;
    std::string name;
    double share = 0;  // % of one core
};

struct Figures {
    double seconds = 0;
    double bitsPerSecond = 0;
    double daemonShare = 0;  // % of one core
    double ownShare = 0;
    std::uint64_t refusedSends = 0;
    std::vector<ThreadShare> daemonThreads;  // busiest first
};

Figures figuresBetween(const Usage& from, const Usage& to, std::uint64_t bytes)
{
    Figures f;
    f.seconds = std::chrono::duration<double>(to.wall - from.wall).count();
    if (f.seconds <= 0)
        return f;
    f.bitsPerSecond = static_cast<double>(bytes) * 8 / f.seconds;
    f.daemonShare = (to.daemonCpu - from.daemonCpu) / f.seconds * 100;
    f.ownShare = (to.ownCpu - from.ownCpu) / f.seconds * 100;
    for (const auto& [tid, line] : to.daemonThreads) {
        const auto before = from.daemonThreads.find(tid);
        const double spent = line.cpuSeconds - (before == from.daemonThreads.end() ? 0 : before->second.cpuSeconds);
        f.daemonThreads.push_back(ThreadShare{tid, line.name, spent / f.seconds * 100});
    }
    std::sort(f.daemonThreads.begin(), f.daemonThreads.end(),
              [](const ThreadShare& a, const ThreadShare& b) { return a.share > b.share; });
    return f;
}

struct FifoStatus {
    std::uint32_t playRingSize = 0;
    std::uint32_t playRingFill = 0;
    std::uint32_t playInFlight = 0;
};

std::optional<FifoStatus> fifoStatus(CQVBoard& board)
{
    std::uint32_t values[6]{};
    std::uint32_t length = 0;
    if (!board.GetFifoStatus(values, sizeof(values), &length) || length < sizeof(values))
        return std::nullopt;
    return FifoStatus{values[2], values[3], values[5]};
}

std::uint32_t playFifoLevel(CQVBoard& board)
{
    board.GetRegisters();
    CQvRegisters registers(&board);
    return registers.registry().words[qvapi::kWordPlayFifoUsage];
}

// Plays null packets at `rate` for `seconds`. The rate is measured on what the board took out of
// its FIFO: bytes sent minus what still waits in the ring, in flight and in the FIFO, from the
// moment the buffers first ran full (before that the sends only fill them).
std::optional<Figures> play(CQVBoard& board, const Options& options, pid_t daemon)
{
    std::vector<std::uint8_t> block(options.block, 0);
    for (std::size_t p = 0; p < block.size(); p += kPacketSize) {
        const std::uint8_t header[4] = {0x47, 0x1F, 0xFF, 0x10};
        std::memcpy(&block[p], header, sizeof(header));
    }
    {
        CQvRegisters registers(&board);
        QVREGISTRY& record = registers.registry();
        record.words[qvapi::kWordOutputBitrate] = options.rate;
        record.words[qvapi::kWordOutputFileBitrate] = options.rate;
        record.words[qvapi::kWordPlayConfig] |= kPlayRunning | kPlayActive | kPlayDvb | kPlayBit11;
        record.words[qvapi::kWordRecordConfig] &= ~(kCaptureRunning | kRecordActive);
    }
    board.UpdateRegisters(FALSE);
    if (!board.StartPlaying()) {
        std::fprintf(stderr, "device_stream_bench: StartPlaying failed\n");
        return std::nullopt;
    }

    std::uint64_t sent = 0;
    std::uint64_t refused = 0;
    const auto played = [&]() -> std::optional<std::uint64_t> {
        const auto status = fifoStatus(board);
        if (!status)
            return std::nullopt;
        const std::uint64_t waiting = std::uint64_t{status->playRingFill} + status->playInFlight + playFifoLevel(board);
        return sent > waiting ? sent - waiting : 0;
    };

    std::optional<Usage> start;
    std::uint64_t playedAtStart = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(options.seconds) + 30s;
    Clock::time_point measureEnd{};
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (start && now >= measureEnd)
            break;
        if (now >= deadline) {
            std::fprintf(stderr, "device_stream_bench: the play buffers never ran full\n");
            return std::nullopt;
        }
        if (board.SendPlayPacket(block.data(), static_cast<std::uint32_t>(block.size()))) {
            sent += block.size();
            continue;
        }
        ++refused;
        const auto status = fifoStatus(board);
        if (!status) {
            std::fprintf(stderr, "device_stream_bench: GetFifoStatus failed\n");
            return std::nullopt;
        }
        if (!start) {
            const auto p = played();
            if (!p)
                return std::nullopt;
            playedAtStart = *p;
            start = usageNow(daemon);
            measureEnd = start->wall + std::chrono::seconds(options.seconds);
        }
        // Sleep about as long as the board needs to make room for the block, so a full ring
        // costs a few calls per block rather than a busy loop.
        const std::uint64_t free = status->playRingSize > status->playRingFill ? status->playRingSize - status->playRingFill : 0;
        const std::uint64_t missing = block.size() > free ? block.size() - free : 0;
        const auto wait = std::chrono::microseconds(missing * 8 * 1'000'000 / options.rate);
        std::this_thread::sleep_for(std::clamp<std::chrono::microseconds>(wait, 500us, 20ms));
    }
    const auto playedAtEnd = played();
    const Usage end = usageNow(daemon);
    if (!playedAtEnd)
        return std::nullopt;
    Figures figures = figuresBetween(*start, end, *playedAtEnd - playedAtStart);
    figures.refusedSends = refused;

    {
        CQvRegisters registers(&board);
        registers.registry().words[qvapi::kWordPlayConfig] &= ~(kPlayRunning | kPlayActive);
    }
    board.UpdateRegisters(FALSE);
    board.StopPlaying();
    board.ResetPlayFifo();
    return figures;
}

// Records for `seconds`, reading whatever the driver's record ring holds; the capture thread of
// the station polls the same way when a read brings nothing.
std::optional<Figures> record(CQVBoard& board, const Options& options, pid_t daemon)
{
    {
        CQvRegisters registers(&board);
        QVREGISTRY& record = registers.registry();
        record.words[qvapi::kWordRecordConfig] |= kCaptureRunning | kRecordActive;
    }
    board.UpdateRegisters(FALSE);
    if (!board.StartRecording()) {
        std::fprintf(stderr, "device_stream_bench: StartRecording failed\n");
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    std::uint32_t length = 0;
    // The first second fills the pipeline; the figures start after it.
    const auto warmEnd = Clock::now() + 1s;
    while (Clock::now() < warmEnd) {
        if (!board.GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length)) {
            std::fprintf(stderr, "device_stream_bench: GetRecordPacket failed\n");
            return std::nullopt;
        }
        if (length == 0)
            std::this_thread::sleep_for(2ms);
    }
    std::uint64_t received = 0;
    const Usage start = usageNow(daemon);
    const auto end = start.wall + std::chrono::seconds(options.seconds);
    while (Clock::now() < end) {
        if (!board.GetRecordPacket(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length)) {
            std::fprintf(stderr, "device_stream_bench: GetRecordPacket failed\n");
            return std::nullopt;
        }
        received += length;
        if (length < buffer.size() / 2)
            std::this_thread::sleep_for(2ms);
    }
    const Figures figures = figuresBetween(start, usageNow(daemon), received);
    board.StopRecording();
    {
        CQvRegisters registers(&board);
        registers.registry().words[qvapi::kWordRecordConfig] &= ~(kCaptureRunning | kRecordActive);
    }
    board.UpdateRegisters(FALSE);
    return figures;
}

void printFigures(const char* what, const Figures& f, double asked)
{
    std::printf("%-7s %12.0f bit/s (%5.1f %% of %.0f) over %.1f s; CPU per second of stream: qvusbd %.2f %% of one "
                "core, bench %.2f %%\n",
                what, f.bitsPerSecond, asked > 0 ? f.bitsPerSecond / asked * 100 : 0.0, asked, f.seconds, f.daemonShare,
                f.ownShare);
    // Which of the daemon's threads spent it: the emulated board's threads run in the daemon too.
    std::printf("        qvusbd threads:");
    double driver = 0;
    bool named = false;
    for (const ThreadShare& t : f.daemonThreads) {
        if (t.share >= 0.05)
            std::printf(" %ld %s %.2f %%;", t.tid, t.name.c_str(), t.share);
        // The daemon names its socket loop and its request workers; the rest is the emulated board.
        if (t.name == "qvusbd-socket" || t.name == "qvusbd-req") {
            driver += t.share;
            named = true;
        }
    }
    std::printf("\n");
    if (named)
        std::printf("        driver threads (qvusbd-socket, qvusbd-req): %.2f %% of one core, emulated board %.2f %%\n",
                    driver, f.daemonShare - driver);
}

int run(const Options& options)
{
    std::string root = (fs::temp_directory_path() / "device-stream-bench-XXXXXX").string();
    if (!::mkdtemp(root.data())) {
        std::fprintf(stderr, "device_stream_bench: no temporary directory\n");
        return 1;
    }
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
    // Before the library's first use: the device path, the store and the image files are private.
    const std::string storeName = "QVBENCH_" + std::to_string(::getpid());
    ::setenv("QVUSB_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("QVUSB_DATA_DIR", data.c_str(), 1);
    ::setenv("QVAPI_STORE_NAME", storeName.c_str(), 1);
    struct RemoveStore {
        std::string name;
        ~RemoveStore() { qvapi::CQVDevices::removeObjects(name); }
    } removeStore{storeName};

    std::vector<std::string> daemonArguments;
    const bool inputRate = daemonHasInputRateOption(options.qvusbd);
    if (inputRate)
        daemonArguments = {"--input-bitrate", std::to_string(options.rate)};
    Daemon daemon("device_stream_bench");
    if (!daemon.start(options.qvusbd, root, "44", daemonArguments))
        return 1;

    CQvDeviceList list;
    CQvBoardManager* manager = CQvBoardManager::Instance();
    manager->GetDeviceList(list);
    _SBoardOpenParams params{nullptr, -1};
    if (!list.GetFirstFreeBoard(&params) || !list.SetBoardUsed(&params, TRUE)) {
        std::fprintf(stderr, "device_stream_bench: no free board\n");
        return 1;
    }
    const _QVDEVICEINFO* info = list.GetDeviceInfo(&params);
    const std::string model = info ? std::string(info->modelName, strnlen(info->modelName, kDeviceNameLength)) : "";
    if (model.empty() || !writeConfigurationFiles(data, model, {"_DVB_PLAY.qvxcfg", "_DVB_REC.qvxcfg"})) {
        std::fprintf(stderr, "device_stream_bench: cannot write the configuration images\n");
        return 1;
    }
    CQVBoard* board = manager->GetBoard(&params);
    if (!board) {
        std::fprintf(stderr, "device_stream_bench: GetBoard failed\n");
        return 1;
    }

    int result = 0;
    std::printf("device_stream_bench: qvusbd --emulate 44 (%s), device time on the wall clock, blocks of %zu bytes\n",
                model.c_str(), options.block);
    if (!board->ProgramFPGA(FPGA_MODE_DVB_PLAY)) {
        const char* error = board->GetLastErrorString();
        std::fprintf(stderr, "device_stream_bench: loading the play configuration failed: %s\n", error ? error : "");
        result = 1;
    } else if (const auto figures = play(*board, options, daemon.pid())) {
        printFigures("play", *figures, options.rate);
        std::printf("        %llu sends found the ring full\n", static_cast<unsigned long long>(figures->refusedSends));
    } else {
        result = 1;
    }

    if (result == 0 && !board->ProgramFPGA(FPGA_MODE_DVB_REC)) {
        const char* error = board->GetLastErrorString();
        std::fprintf(stderr, "device_stream_bench: loading the record configuration failed: %s\n", error ? error : "");
        result = 1;
    } else if (result == 0) {
        if (const auto figures = record(*board, options, daemon.pid())) {
            board->GetRegisters();
            const double input = static_cast<double>(board->GetRawInputBitrate());
            printFigures("record", *figures, input);
            if (!inputRate)
                std::printf("        qvusbd has no --input-bitrate option: recorded at the emulated board's own input "
                            "rate of %.0f bit/s, not %u\n",
                            input, options.rate);
        } else {
            result = 1;
        }
    }

    manager->ReleaseBoard(board);
    list.SetBoardUsed(&params, FALSE);
    daemon.stop();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options)
        return 2;
    return run(*options);
}
