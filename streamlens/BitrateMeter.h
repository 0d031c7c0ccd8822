#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/Relaxed.h"
#include "streamlens/TsPacket.h"

#include <bitset>
#include <cstdint>
#include <vector>

namespace streamlens {

// Stream bitrate from the PCRs of one reference PID: the first PCR after a clearing picks the
// reference, and every later PCR of it measures the average since then from the packets counted
// in between. A measurement fails when the PCR is not above the reference's first one (a wrap, a
// jump back, a damaged PCR): the reference is dropped and the next PCR on any PID starts a new
// one, while the last good figure stands until that reference measures.
//
// Written by the analysis thread; bitrate(), referencePid() and failureCount() may be read from
// any thread.
class STREAMLENS_API BitrateMeter {
public:
    enum class PcrOutcome { NotReference, ReferenceChosen, Measured, Failed };


    // Every packet: the PIDs seen are the ones the per-PID rate pass visits.
    void onPacket(int pid)
    {
        if (!m_seen.test(static_cast<std::size_t>(pid)))
            firstPacket(pid);
    }
    // A PCR (27 MHz ticks) of pid; packetCounter is the PCR packet counter with this packet
    // counted, packetSize the bytes per packet (time stamps included).
    PcrOutcome onPcr(int pid, std::uint64_t pcr, std::uint64_t packetCounter, int packetSize);
    // One measurement against the reference; false (and nothing changed) when it fails.
    bool measure(std::uint64_t pcr, std::uint64_t packetCounter, int packetSize);
    // No reference: the next PCR on any PID becomes one.
    void dropReference();

    double bitrate() const { return m_bitrate; }
    int referencePid() const { return m_referencePid; }
    std::uint32_t failureCount() const { return m_failures; }
    // PCR ticks between the reference's first PCR and the last good measurement.
    std::int64_t measuredTicks() const { return m_measuredTicks; }
    // PIDs that had a packet, in the order of their first packet.
    const std::vector<std::uint16_t>& seenPids() const { return m_seenPids; }

private:
    void firstPacket(int pid);

    Relaxed<double> m_bitrate;
    Relaxed<int> m_referencePid;
    Relaxed<std::uint32_t> m_failures;
    std::uint64_t m_firstPcr = 0;
    std::uint64_t m_packetsAtFirstPcr = 0;
    std::int64_t m_measuredTicks = 0;
    std::vector<std::uint16_t> m_seenPids;
    std::bitset<kPidCount> m_seen;
};

}  // namespace streamlens
