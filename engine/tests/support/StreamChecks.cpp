/*
 * Reads a transport stream both through ffprobe and directly. probe() runs ffprobe and parses its
 * key=value packet sections and its debug log. readPcrs and firstContinuityJump walk the 188-byte
 * packets themselves and ignore a trailing partial packet. pcrTicks turns a packet count into 27
 * MHz time to set against those PCRs.
 */
#include "StreamChecks.h"

#include "ProcessRun.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zem::engine::test {

namespace {

std::optional<std::int64_t> number(const std::string& value)
{
    // ffprobe prints N/A for an absent timestamp; any other text that is not a number makes stoll
    // throw.
    if (value.empty() || value == "N/A")
        return std::nullopt;
    return std::stoll(value);
}

}  // namespace

Probe probe(const std::string& path)
{
    Probe result;
    const ProcessResult r = runProcess({"ffprobe", "-v", "debug", "-show_packets", path});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "ffprobe failed on " << path << ":\n" << r.err.substr(0, 2000);
        return result;
    }
    std::istringstream out(r.out);
    std::string line;
    int stream = -1;
    ProbePacket packet;
    while (std::getline(out, line)) {
        if (line == "[PACKET]") {
            stream = -1;
            packet = {};
        } else if (line.rfind("stream_index=", 0) == 0) {
            stream = std::stoi(line.substr(13));
        } else if (line.rfind("pts=", 0) == 0) {
            packet.pts = number(line.substr(4));
        } else if (line.rfind("dts=", 0) == 0) {
            packet.dts = number(line.substr(4));
        } else if (line == "[/PACKET]" && stream >= 0) {
            result.streams[stream].push_back(packet);
        }
    }
    std::istringstream log(r.err);
    while (std::getline(log, line))
        if (line.find("Continuity check failed") != std::string::npos)
            ++result.continuityFailures;
    return result;
}

std::map<int, std::vector<Pcr>> readPcrs(const streamlens::test::Bytes& ts)
{
    std::map<int, std::vector<Pcr>> pcrs;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const std::uint8_t* p = ts.data() + i;
        // A packet carries a PCR only if it has the sync byte, an adaptation field at least seven
        // bytes long, and that field's PCR flag set.
        if (p[0] != 0x47 || (p[3] & 0x20) == 0 || p[4] < 7 || (p[5] & 0x10) == 0)
            continue;
        const std::uint8_t* f = p + 6;
        // The 33-bit base spans four bytes plus the top bit of the fifth; the 9-bit extension is
        // the fifth byte's low bit and the sixth byte.
        const std::uint64_t base = (std::uint64_t{f[0]} << 25) | (std::uint64_t{f[1]} << 17) | (std::uint64_t{f[2]} << 9) |
                                   (std::uint64_t{f[3]} << 1) | (f[4] >> 7);
        const std::uint64_t extension = (std::uint64_t{f[4] & 1u} << 8) | f[5];
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        pcrs[pid].push_back(Pcr{i / 188, base * 300 + extension});
    }
    return pcrs;
}

std::uint64_t pcrTicks(std::uint64_t packets, std::uint64_t bitrate)
{
    // Doubling, adding one and halving rounds half up: 1 packet at 1,504,000 bit/s gives (54,000 +
    // 1) / 2 = 27,000 ticks.
    return (packets * 188 * 8 * 27'000'000 * 2 / bitrate + 1) / 2;
}

std::optional<std::size_t> firstContinuityJump(const streamlens::test::Bytes& ts)
{
    std::map<int, int> last;
    for (std::size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const int pid = ((ts[i + 1] & 0x1F) << 8) | ts[i + 2];
        if (pid == 0x1FFF)
            continue;
        const int cc = ts[i + 3] & 0x0F;
        const bool payload = (ts[i + 3] & 0x10) != 0;
        // A counter must repeat when there is no payload and advance by one modulo 16 with
        // payload, so 15 followed by 0 passes.
        if (const auto it = last.find(pid); it != last.end() && cc != (payload ? (it->second + 1) % 16 : it->second))
            return i / 188;
        last[pid] = cc;
    }
    return std::nullopt;
}

}  // namespace zem::engine::test
