#pragma once

// What a receiver makes of a transport stream file: ffprobe's packets and continuity complaints,
// and the PCRs read back from the packets themselves.

#include "streamlens/tests/support/TestFiles.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zem::engine::test {

inline constexpr std::uint64_t kPcrWrap = (std::uint64_t{1} << 33) * 300;
inline constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;

struct ProbePacket {
    std::optional<std::int64_t> pts;
    std::optional<std::int64_t> dts;
};

struct Probe {
    std::map<int, std::vector<ProbePacket>> streams;  // by stream_index
    std::size_t continuityFailures = 0;
};

// ffprobe -v debug -show_packets: the packets on stdout, the demuxer's continuity complaints in
// its log. A test failure when ffprobe cannot read the file.
Probe probe(const std::string& path);

struct Pcr {
    std::uint64_t packetIndex;  // in 188-byte packets from the start of the file
    std::uint64_t value;        // 27 MHz ticks
};

// The PCRs of a stream of 188-byte packets, by PID.
std::map<int, std::vector<Pcr>> readPcrs(const streamlens::test::Bytes& ts);

// PCR ticks that `packets` 188-byte packets take at `bitrate`, rounded half up.
std::uint64_t pcrTicks(std::uint64_t packets, std::uint64_t bitrate);

// The continuity counters of every PID but the null packets' run on packet by packet (+1 with
// payload, unchanged without). The first packet index where one does not, or none.
std::optional<std::size_t> firstContinuityJump(const streamlens::test::Bytes& ts);

}  // namespace zem::engine::test
