// DVB-over-IP pacing, side by side: our sender (zemctl send), tsplay (tstools) and multicat, each
// sending the same transport stream file at the same rate to one receiver on loopback that takes
// the kernel's arrival time of every datagram. One run per rate: the 5 Mbit/s test stream, and the
// same stream padded with null packets to twenty times its rate (its PCRs unchanged, so the PCR
// rate is 100 Mbit/s), as a file of its own.
//
//   pacing_bench [--file PATH] [--zemctl PATH] [--keep DIR]
//
// Per tool and rate it prints:
//   rate error    ppm of the rate the arrivals give (least-squares slope of arrival time over the
//                 bytes before each datagram) against the stream's rate from its PCRs
//   lateness      arrival time minus the ideal schedule (first datagram's arrival plus the bytes
//                 before the datagram at the stream's rate): p50, p99, max in ms; negative is early
//   cpu           CPU seconds (user + system, with child processes) per second of stream
//   received      bytes that arrived against the file's
// Goal for ours: rate error under 10 ppm, p99 lateness at most 1 ms, better than both peers.
//
// tsplay runs with -nopcrs -bitrate RATE -maxnowait off (a fixed rate, as ours); multicat follows
// the PCRs through the .aux file that ingests makes. A tool that is not installed is left out.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPacket = 188;
constexpr int kPadFactor = 20;

struct Arrival {
    std::int64_t ns;  // kernel arrival time
    std::uint32_t bytes;
};

// One receiver on 127.0.0.1: every datagram with its kernel time stamp, until `quiet` without one
// after the first, or the limit.
class Capture {
public:
    Capture()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int size = 64 << 20;
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    ~Capture() { ::close(m_fd); }
    int port() const { return m_port; }

    std::vector<Arrival> run(std::chrono::seconds limit, std::chrono::milliseconds quiet, const std::atomic<bool>& senderDone)
    {
        std::vector<Arrival> arrivals;
        arrivals.reserve(1 << 20);
        constexpr int kBatch = 64;
        std::vector<std::uint8_t> buffers(std::size_t{kBatch} * 2048);
        std::vector<std::uint8_t> controls(std::size_t{kBatch} * 256);
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        const auto end = Clock::now() + limit;
        auto lastArrival = Clock::now();
        while (Clock::now() < end) {
            pollfd waiting{m_fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) {
                if (senderDone && Clock::now() - lastArrival > quiet)
                    break;
                continue;
            }
            for (int i = 0; i < kBatch; ++i) {
                vectors[i] = {buffers.data() + static_cast<std::size_t>(i) * 2048, 2048};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_control = controls.data() + static_cast<std::size_t>(i) * 256;
                messages[i].msg_hdr.msg_controllen = 256;
            }
            const int n = ::recvmmsg(m_fd, messages, kBatch, MSG_DONTWAIT, nullptr);
            for (int i = 0; i < n; ++i) {
                std::int64_t ns = 0;
                for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c; c = CMSG_NXTHDR(&messages[i].msg_hdr, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec t{};
                        std::memcpy(&t, CMSG_DATA(c), sizeof t);
                        ns = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
                    }
                arrivals.push_back({ns, messages[i].msg_len});
            }
            if (n > 0)
                lastArrival = Clock::now();
        }
        return arrivals;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct Figures {
    bool ran = false;
    std::string note;
    double rateErrorPpm = 0;
    double p50 = 0, p99 = 0, max = 0, min = 0;  // ms
    double cpuPerSecond = 0;
    std::uint64_t bytes = 0;
    std::size_t datagrams = 0;
};

Figures analyse(const std::vector<Arrival>& arrivals, double rate, std::size_t headerBytes)
{
    Figures f;
    f.datagrams = arrivals.size();
    if (arrivals.size() < 3) {
        f.note = "too few datagrams";
        return f;
    }
    // x: seconds the bytes before a datagram take at the stream's rate; y: arrival, seconds.
    std::vector<double> x(arrivals.size());
    std::vector<double> y(arrivals.size());
    double before = 0;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        x[i] = before * 8 / rate;
        y[i] = static_cast<double>(arrivals[i].ns - arrivals[0].ns) / 1e9;
        before += arrivals[i].bytes - headerBytes;
    }
    f.bytes = static_cast<std::uint64_t>(before);
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
    }
    const double mx = sx / n, my = sy / n;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    const double slope = sxy / sxx;  // arrival seconds per scheduled second
    f.rateErrorPpm = (1 / slope - 1) * 1e6;
    std::vector<double> lateness(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        lateness[i] = (y[i] - x[i]) * 1e3;
    std::sort(lateness.begin(), lateness.end());
    auto at = [&](double q) { return lateness[std::min(lateness.size() - 1, static_cast<std::size_t>(q * static_cast<double>(lateness.size())))]; };
    f.p50 = at(0.5);
    f.p99 = at(0.99);
    f.max = lateness.back();
    f.min = lateness.front();
    f.ran = true;
    return f;
}

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Runs argv to its end with output to `log`; the CPU seconds it and its children used, or none
// when it failed.
std::optional<double> runMeasured(const std::vector<std::string>& argv, const std::string& log, int& status)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return std::nullopt;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<std::uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct PcrFacts {
    int pid = -1;
    double rate = 0;
    double seconds = 0;
};

// The PCR PID and the rate and duration its PCRs give.
PcrFacts pcrFacts(const std::vector<std::uint8_t>& ts)
{
    PcrFacts facts;
    std::uint64_t firstPcr = 0, lastPcr = 0, firstAt = 0, lastAt = 0;
    for (std::size_t i = 0; i + kPacket <= ts.size(); i += kPacket) {
        const std::uint8_t* p = ts.data() + i;
        if (p[0] != 0x47 || (p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
            continue;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (facts.pid < 0)
            facts.pid = pid;
        if (pid != facts.pid)
            continue;
        const std::uint8_t* f = p + 6;
        const std::uint64_t base = (std::uint64_t{f[0]} << 25) | (std::uint64_t{f[1]} << 17) | (std::uint64_t{f[2]} << 9) |
                                   (std::uint64_t{f[3]} << 1) | (f[4] >> 7);
        const std::uint64_t pcr = base * 300 + ((std::uint64_t{f[4] & 1u} << 8) | f[5]);
        if (firstAt == 0 && firstPcr == 0) {
            firstPcr = pcr;
            firstAt = i + 1;
        }
        lastPcr = pcr;
        lastAt = i + 1;
    }
    if (lastPcr > firstPcr) {
        facts.rate = static_cast<double>(lastAt - firstAt) * 8 * 27e6 / static_cast<double>(lastPcr - firstPcr);
        facts.seconds = static_cast<double>(ts.size()) * 8 / facts.rate;
    }
    return facts;
}

void print(const char* tool, const Figures& f, std::uint64_t fileBytes)
{
    if (!f.ran) {
        std::printf("  %-9s  %s\n", tool, f.note.c_str());
        return;
    }
    std::printf("  %-9s  %+10.1f ppm  %8.3f %8.3f %8.3f ms  (earliest %8.3f)  %7.4f s  %5.1f %%%s%s\n", tool, f.rateErrorPpm,
                f.p50, f.p99, f.max, f.min, f.cpuPerSecond,
                100.0 * static_cast<double>(f.bytes) / static_cast<double>(fileBytes), f.note.empty() ? "" : "  ", f.note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string file = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
    std::string zemctl = ZEMCTL_PATH;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--file")
            file = argv[i + 1];
        else if (name == "--zemctl")
            zemctl = argv[i + 1];
        else if (name == "--keep")
            keep = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: pacing_bench [--file PATH] [--zemctl PATH] [--keep DIR]\n");
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: pacing_bench [--file PATH] [--zemctl PATH] [--keep DIR]\n");
        return 2;
    }
    std::vector<std::uint8_t> base = readAll(file);
    base.resize(base.size() / kPacket * kPacket);
    if (base.empty()) {
        std::fprintf(stderr, "pacing_bench: %s cannot be read (scripts/make-test-streams.sh makes it)\n", file.c_str());
        return 1;
    }
    const fs::path dir = keep.empty() ? fs::temp_directory_path() / ("pacing_bench-" + std::to_string(::getpid())) : fs::path(keep);
    fs::create_directories(dir);

    // The padded stream: kPadFactor − 1 null packets after every packet.
    std::vector<std::uint8_t> padded;
    padded.reserve(base.size() * kPadFactor);
    std::uint8_t null[kPacket] = {0x47, 0x1F, 0xFF, 0x10};
    for (std::size_t i = 0; i < base.size(); i += kPacket) {
        padded.insert(padded.end(), base.begin() + static_cast<long>(i), base.begin() + static_cast<long>(i + kPacket));
        for (int k = 1; k < kPadFactor; ++k)
            padded.insert(padded.end(), null, null + kPacket);
    }
    const std::string fileLow = (dir / "low.ts").string();
    const std::string fileHigh = (dir / "high.ts").string();
    fs::copy_file(file, fileLow, fs::copy_options::overwrite_existing);
    fs::resize_file(fileLow, base.size());
    std::ofstream(fileHigh, std::ios::binary).write(reinterpret_cast<const char*>(padded.data()), static_cast<long>(padded.size()));

    const std::string tsplay = findProgram("tsplay");
    const std::string multicat = findProgram("multicat");
    const std::string ingests = findProgram("ingests");
    std::printf("pacing_bench: %s; tsplay %s, multicat %s\n", file.c_str(), tsplay.empty() ? "missing" : "found",
                multicat.empty() || ingests.empty() ? "missing" : "found");

    bool goalMet = true;
    for (const std::string& path : {fileLow, fileHigh}) {
        const std::vector<std::uint8_t> ts = readAll(path);
        const PcrFacts facts = pcrFacts(ts);
        if (facts.pid < 0 || facts.rate <= 0) {
            std::fprintf(stderr, "pacing_bench: %s has no PCRs\n", path.c_str());
            return 1;
        }
        const auto rate = static_cast<std::uint32_t>(std::llround(facts.rate));
        std::printf("\n%u bit/s (PCR PID 0x%X), %.1f s of stream, %zu bytes\n", rate, facts.pid, facts.seconds, ts.size());
        std::printf("  %-9s  %14s  %8s %8s %8s     %20s  %9s  %s\n", "tool", "rate error", "p50", "p99", "max", "", "cpu/s",
                    "received");
        if (!ingests.empty() && !multicat.empty()) {
            int status = 0;
            runMeasured({ingests, "-p", std::to_string(facts.pid), path}, (dir / "ingests.log").string(), status);
        }
        struct Tool {
            const char* name;
            std::vector<std::string> argv;  // the destination port is appended to the last argument
        };
        std::vector<Tool> tools;
        tools.push_back({"zemctl", {zemctl, "send", path, "--bitrate", std::to_string(rate), "udp://127.0.0.1:"}});
        if (!tsplay.empty())
            tools.push_back({"tsplay", {tsplay, path, "-quiet", "-nopcrs", "-bitrate", std::to_string(rate), "-maxnowait", "off",
                                        "127.0.0.1:"}});
        if (!multicat.empty() && !ingests.empty())
            tools.push_back({"multicat", {multicat, "-U", path, "127.0.0.1:"}});
        std::vector<Figures> results;
        for (Tool& tool : tools) {
            Capture capture;
            tool.argv.back() += std::to_string(capture.port());
            std::atomic<bool> done{false};
            std::vector<Arrival> arrivals;
            std::thread receiver([&] { arrivals = capture.run(std::chrono::seconds(static_cast<long>(facts.seconds) + 120),
                                                               std::chrono::milliseconds(1500), done); });
            int status = 0;
            const auto cpu = runMeasured(tool.argv, (dir / (std::string(tool.name) + ".log")).string(), status);
            done = true;
            receiver.join();
            Figures f = analyse(arrivals, rate, 0);
            if (!cpu || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                f.note = "ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ", see " +
                         (dir / (std::string(tool.name) + ".log")).string();
            f.cpuPerSecond = cpu.value_or(0) / facts.seconds;
            print(tool.name, f, ts.size());
            results.push_back(f);
        }
        const Figures& ours = results.front();
        bool better = true;
        for (std::size_t i = 1; i < results.size(); ++i)
            if (results[i].ran)
                better = better && std::fabs(ours.rateErrorPpm) <= std::fabs(results[i].rateErrorPpm) && ours.p99 <= results[i].p99;
        const bool met = ours.ran && std::fabs(ours.rateErrorPpm) < 10 && ours.p99 <= 1.0 && better;
        std::printf("  goal (under 10 ppm, p99 at most 1 ms, better than the peers): %s\n", met ? "met" : "NOT met");
        goalMet = goalMet && met;
    }
    if (keep.empty())
        fs::remove_all(dir);
    return goalMet ? 0 : 1;
}
