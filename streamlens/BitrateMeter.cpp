/*
 * Estimates a stream's bitrate from PCR timestamps. The first PID to deliver a PCR becomes the
 * reference, and its PCR and the packet count at that moment are stored. Each later PCR on that
 * PID yields the bits sent since then, times kPcrClock, divided by the elapsed ticks. A failed
 * measurement counts a failure and clears the reference, so the next PCR on any PID starts over.
 */
#include "streamlens/BitrateMeter.h"

#include "streamlens/Ticks.h"

namespace streamlens {

namespace {

// The range a device can play.
constexpr double kMinBitrate = 1000.0;
constexpr double kMaxBitrate = 214'000'000.0;

}  // namespace


void BitrateMeter::firstPacket(int pid)
{
    // There is no duplicate check, so calling this twice for one pid appends it twice.
    m_seen.set(static_cast<std::size_t>(pid));
    m_seenPids.push_back(static_cast<std::uint16_t>(pid));
}

BitrateMeter::PcrOutcome BitrateMeter::onPcr(int pid, std::uint64_t pcr, std::uint64_t packetCounter,
                                             int packetSize)
{
    const int reference = m_referencePid;
    if (reference != 0 && pid == reference) {
        if (measure(pcr, packetCounter, packetSize))
            return PcrOutcome::Measured;
        m_failures.increment();
        dropReference();
        return PcrOutcome::Failed;
    }
    if (reference != 0)
        return PcrOutcome::NotReference;
    m_referencePid = pid;
    m_firstPcr = pcr;
    m_packetsAtFirstPcr = packetCounter;
    return PcrOutcome::ReferenceChosen;
}

bool BitrateMeter::measure(std::uint64_t pcr, std::uint64_t packetCounter, int packetSize)
{
    // The unsigned differences are cast to signed so that a PCR or counter that went backwards
    // comes out negative and is rejected.
    const auto ticks = static_cast<std::int64_t>(pcr - m_firstPcr);
    if (ticks <= 0)
        return false;
    const auto packets = static_cast<std::int64_t>(packetCounter - m_packetsAtFirstPcr);
    if (packets <= 0)
        return false;
    // Example: 1000 packets of 188 bytes are 1,504,000 bits; over ticks equal to kPcrClock this
    // gives a bitrate of 1,504,000.
    const double bits27 = static_cast<double>(packets) * packetSize * 8 * kPcrClock;
    if (!(bits27 > 1))
        return false;
    double bitrate = bits27 / static_cast<double>(ticks);
    if (bitrate < kMinBitrate)
        bitrate = kMinBitrate;
    if (bitrate > kMaxBitrate)
        bitrate = kMaxBitrate;
    m_bitrate = bitrate;
    m_measuredTicks = ticks;
    return true;
}

void BitrateMeter::dropReference()
{
    m_referencePid = 0;
    m_firstPcr = 0;
    m_packetsAtFirstPcr = 0;
}

}  // namespace streamlens
