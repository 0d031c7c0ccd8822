/*
 * Builds the generated transport stream one 188-byte packet at a time. nextPacket picks the packet
 * type from the packet index modulo kPsiInterval: a PAT in slot 0, a PMT in slot 1, otherwise a
 * stream packet. Every kPcrInterval-th stream packet carries a PCR, which ticksAt derives from the
 * packet's byte offset. The two PSI sections are built once with their CRC appended, then copied
 * behind a pointer field into packets filled with 0xFF. produce hands out the same packets in
 * pieces through m_piece, sharing the index and the per-PID continuity counters with nextPacket.
 */
#include "TsGenerator.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qvusb::emu {

namespace {

constexpr std::uint64_t kPcrClock = 27000000;
// PSI repetition and PCR spacing in packets; both well inside the usual 100 ms / 40 ms limits at
// any rate the emulator is run with.
constexpr std::uint64_t kPsiInterval = 400;
constexpr std::uint64_t kPcrInterval = 20;

// MSB-first CRC-32 that starts at all ones, shifts the 0x04C11DB7 polynomial in, and applies no
// final inversion.
std::uint32_t crc32Mpeg(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void appendCrc(std::vector<std::uint8_t>& section)
{
    // The CRC covers every byte already in the section, so it must be appended after the last
    // field.
    const std::uint32_t crc = crc32Mpeg(section.data(), section.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        section.push_back(static_cast<std::uint8_t>(crc >> shift));
}

std::vector<std::uint8_t> patSection()
{
    std::vector<std::uint8_t> s{0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00};
    s.push_back(static_cast<std::uint8_t>(TsGenerator::kProgramNumber >> 8));
    s.push_back(static_cast<std::uint8_t>(TsGenerator::kProgramNumber));
    // The three top bits are set above the 13-bit PMT PID.
    s.push_back(static_cast<std::uint8_t>(0xE0 | (TsGenerator::kPmtPid >> 8)));
    s.push_back(static_cast<std::uint8_t>(TsGenerator::kPmtPid));
    appendCrc(s);
    return s;
}

std::vector<std::uint8_t> pmtSection()
{
    const auto hi = static_cast<std::uint8_t>(0xE0 | (TsGenerator::kStreamPid >> 8));
    const auto lo = static_cast<std::uint8_t>(TsGenerator::kStreamPid);
    // Section length 18: header 9 + one MPEG-2 video stream entry 5 + CRC 4.
    std::vector<std::uint8_t> s{0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, hi, lo, 0xF0, 0x00,
                                0x02, hi,   lo,   0xF0, 0x00};
    appendCrc(s);
    return s;
}

} // namespace

// The bitrate is clamped to at least 1 so that the PCR computation never divides by zero.
TsGenerator::TsGenerator(std::uint64_t bitrate) : m_bitrate(std::max<std::uint64_t>(bitrate, 1)) {}

void TsGenerator::nextPacket(std::uint8_t* out)
{
    // Function-local statics: both sections are built on the first call and shared by every
    // generator.
    static const std::vector<std::uint8_t> pat = patSection();
    static const std::vector<std::uint8_t> pmt = pmtSection();
    // Example: index 400 gives slot 0 (a PAT), 401 gives slot 1 (a PMT), and 402 to 799 give
    // stream packets.
    const std::uint64_t slot = m_packetIndex % kPsiInterval;
    if (slot == 0)
        buildPsi(out, 0, pat.data(), pat.size());
    else if (slot == 1)
        buildPsi(out, kPmtPid, pmt.data(), pmt.size());
    else
        buildStreamPacket(out);
    // The index is advanced only after building, so buildStreamPacket sees the index of the packet
    // it is building.
    ++m_packetIndex;
}

void TsGenerator::produce(std::uint8_t* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        // m_pieceOffset starts at kPacketSize, so the first call builds packet 0. Example: two
        // calls of 100 bytes each. The first copies bytes 0 to 99. The second copies the remaining
        // 88 bytes, builds packet 1 and copies its first 12 bytes.
        if (m_pieceOffset == kPacketSize) {
            nextPacket(m_piece.data());
            m_pieceOffset = 0;
        }
        const std::size_t count = std::min(length - done, kPacketSize - m_pieceOffset);
        std::memcpy(out + done, m_piece.data() + m_pieceOffset, count);
        m_pieceOffset += count;
        done += count;
    }
}

std::uint64_t TsGenerator::ticksAt(std::uint64_t offset, std::uint64_t bitrate)
{
    bitrate = std::max<std::uint64_t>(bitrate, 1);
    // Split so that the product stays inside 64 bits for streams of any length.
    const std::uint64_t bits = offset * 8;
    // bits % bitrate is below bitrate, so the second product stays under bitrate × 27 MHz.
    // Example: offset 1,000,000 at 8,000,000 bit/s gives 8e6 / 8e6 × 27e6 = 27,000,000 ticks, one
    // second.
    return bits / bitrate * kPcrClock + bits % bitrate * kPcrClock / bitrate;
}

std::uint8_t TsGenerator::nextCounter(std::uint16_t pid)
{
    // Any PID other than 0 and kPmtPid uses the stream counter.
    std::uint8_t& counter = pid == 0 ? m_patCounter : pid == kPmtPid ? m_pmtCounter : m_streamCounter;
    const std::uint8_t value = counter;
    // The counter wraps modulo 16. The value from before the increment is returned, so the first
    // packet of each PID carries 0.
    counter = static_cast<std::uint8_t>((counter + 1) & 0x0F);
    return value;
}

void TsGenerator::buildPsi(std::uint8_t* packet, std::uint16_t pid, const std::uint8_t* section,
                           std::size_t sectionLength)
{
    // The bytes after the section stay 0xFF as stuffing.
    std::fill_n(packet, kPacketSize, 0xFF);
    packet[0] = 0x47;
    packet[1] = static_cast<std::uint8_t>(0x40 | (pid >> 8)); // payload unit start
    packet[2] = static_cast<std::uint8_t>(pid);
    packet[3] = static_cast<std::uint8_t>(0x10 | nextCounter(pid));
    packet[4] = 0x00; // pointer field
    std::memcpy(packet + 5, section, std::min(sectionLength, kPacketSize - 5));
}

void TsGenerator::buildStreamPacket(std::uint8_t* packet)
{
    packet[0] = 0x47;
    packet[1] = static_cast<std::uint8_t>(kStreamPid >> 8);
    packet[2] = static_cast<std::uint8_t>(kStreamPid);
    std::size_t payload = 4;
    // kPsiInterval is a multiple of 20, so indexes with remainder 2 never fall on PSI slots 0 or
    // 1, and the PCR always lands on a stream packet.
    const bool withPcr = m_packetIndex % kPcrInterval == 2;
    if (withPcr) {
        packet[3] = static_cast<std::uint8_t>(0x30 | nextCounter(kStreamPid));
        packet[4] = 7; // adaptation field length: flags + 6 PCR bytes
        packet[5] = 0x10;
        // The PCR names the time its last byte leaves the multiplexer: byte 10 of this packet.
        const std::uint64_t ticks = ticksAt(m_packetIndex * kPacketSize + 10, m_bitrate);
        // Example: 2160 ticks gives a base of 7 and an extension of 60. The base wraps at 33 bits;
        // the extension stays below 300 and needs 9 bits.
        const std::uint64_t base = (ticks / 300) & ((std::uint64_t{1} << 33) - 1);
        const std::uint64_t extension = ticks % 300;
        packet[6] = static_cast<std::uint8_t>(base >> 25);
        packet[7] = static_cast<std::uint8_t>(base >> 17);
        packet[8] = static_cast<std::uint8_t>(base >> 9);
        packet[9] = static_cast<std::uint8_t>(base >> 1);
        // Byte 10 holds the last base bit, six set reserved bits, and the top bit of the
        // extension.
        packet[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
        packet[11] = static_cast<std::uint8_t>(extension);
        payload = 12;
    } else {
        packet[3] = static_cast<std::uint8_t>(0x10 | nextCounter(kStreamPid));
    }
    // The payload byte is the index plus the position, truncated to 8 bits, so the content differs
    // by packet and position.
    for (std::size_t i = payload; i < kPacketSize; ++i)
        packet[i] = static_cast<std::uint8_t>(m_packetIndex + i);
}

} // namespace qvusb::emu
