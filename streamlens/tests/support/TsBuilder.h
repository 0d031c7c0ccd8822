#pragma once

// Builds transport packets, PSI/SI sections and PES headers for tests, benchmarks and fuzz seeds.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace streamlens::test {

using Bytes = std::vector<std::uint8_t>;

struct PacketSpec {
    int pid = 0;
    int cc = 0;
    bool unitStart = false;
    bool transportError = false;
    int scrambling = 0;
    bool payload = true;                     // adaptation_field_control bit 0
    bool adaptation = false;                 // forced adaptation field (also set by pcr)
    std::optional<std::uint64_t> pcr;        // 27 MHz ticks
    bool discontinuity = false;
    Bytes data;                              // payload bytes; the rest is filled with 0xFF
    std::uint8_t fill = 0xFF;
    bool stuffToEnd = false;                 // adaptation-field stuffing instead of fill after data
};

// One 188-byte packet. With an adaptation field, the field is stretched so that data ends the packet
// only when stuffToEnd is set; otherwise data is followed by `fill` bytes.
Bytes makePacket(const PacketSpec& shape);

// A long-form section (syntax indicator set) with its CRC; body follows last_section_number.
Bytes makeLongSection(std::uint8_t tableId, std::uint16_t tableIdExtension, const Bytes& body,
                      std::uint8_t version = 0, bool goodCrc = true);

struct PatEntry {
    int programNumber;
    int pid;
};
Bytes patSection(const std::vector<PatEntry>& programs, std::uint16_t tsId = 1);

struct EsEntry {
    int streamType;
    int pid;
    Bytes descriptors;
};
Bytes pmtSection(int programNumber, int pcrPid, const std::vector<EsEntry>& streams, const Bytes& programInfo = {});

struct SdtService {
    int serviceId;
    std::string provider;
    std::string name;
    int serviceType = 1;
};
Bytes sdtSection(const std::vector<SdtService>& services, std::uint16_t tsId = 1, std::uint16_t onId = 1,
                 std::uint8_t tableId = 0x42);

// UTC_time fields; seconds since the epoch.
Bytes tdtSection(std::int64_t utcSeconds);
Bytes totSection(std::int64_t utcSeconds, const Bytes& descriptors = {});

Bytes serviceDescriptor(int serviceType, const std::string& provider, const std::string& name);
Bytes languageDescriptor(const std::string& code, int audioType = 0);

// Splits a section into packets on pid, pointer field 0 in the first; cc runs on from `cc`.
// The first packet carries `cc`; on return `cc` is the counter the PID's next packet takes.
std::vector<Bytes> packetizeSection(int pid, const Bytes& section, int& cc);

// A PES header (stream_id, optional PTS and DTS in 90 kHz ticks) followed by payload bytes.
Bytes pesHeader(std::uint8_t streamId, std::optional<std::uint64_t> pts, std::optional<std::uint64_t> dts,
                std::size_t payloadBytes = 0);

// Reads back the PCR of a 188-byte packet (nullopt without one).
std::optional<std::uint64_t> packetPcr(const std::uint8_t* packet);
// Reads back a PTS/DTS field.
std::uint64_t readTimestamp(const std::uint8_t* field);

// Concatenates packets; packetSize 192/208 appends four time-stamp bytes, 204/208 16 parity bytes.
Bytes joinPackets(const std::vector<Bytes>& packets, int packetSize = 188);

// PIDs and program of the multiplex: one program with its PMT, a video PID that carries the PCR
// (stream_type 2, stream_id 0xE0) and an audio PID (stream_type 4, stream_id 0xC0, language "eng").
inline constexpr int kMuxProgramNumber = 1;
inline constexpr int kMuxPmtPid = 0x100;
inline constexpr int kMuxVideoPid = 0x101;
inline constexpr int kMuxAudioPid = 0x102;

// A multiplex with PAT, PMT, SDT, TDT/TOT, one video and one audio PID with PES headers carrying
// PTS/DTS, and PCR on the video PID, at a constant bitrate: packets from a schedule that repeats.
struct MuxSpec {
    double bitrate = 20'000'000;
    double seconds = 1.0;
    int packetSize = 188;
    int pcrIntervalMs = 40;
    std::int64_t startUtc = 1'600'000'000;
    std::string serviceName = "Test Service";
    std::string provider = "Test Provider";
};
// Packet i carries, if any, the PCR i × packetSize × 8 × 27 000 000 ÷ bitrate (rounded), so the
// PCRs measure exactly the requested bitrate; time-stamped and 204-byte variants through joinPackets.
Bytes makeMultiplex(const MuxSpec& shape);
// Packets in such a multiplex: bitrate × seconds worth of packetSize-byte packets, rounded.
std::int64_t multiplexPacketCount(const MuxSpec& shape);

}  // namespace streamlens::test
