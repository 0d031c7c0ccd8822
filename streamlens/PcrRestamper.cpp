#include "streamlens/PcrRestamper.h"

#include "streamlens/Ticks.h"
#include "streamlens/TsPacket.h"

#include <optional>

namespace streamlens {

void PcrRestamper::onPcr(int pid, std::uint64_t pcr, std::uint8_t* field, std::uint64_t packetCounter,
                         int packetSize, double restampBitrate, bool enabled)
{
    CPCRInfo& chain = m_chains.at(pid);
    std::optional<std::int64_t> ticks;
    if (enabled && !chain.IsFirstPCRforPid() && usableBitrate(restampBitrate) &&
        packetCounter >= chain.GetLastPacketCnt()) {
        const std::uint64_t packets = packetCounter - chain.GetLastPacketCnt();
        const auto bytes = static_cast<std::int64_t>(packets * static_cast<std::uint64_t>(packetSize));
        ticks = roundTicks(static_cast<double>(bytes) * kPcrClock / restampBitrate * 8);
    }
    if (ticks) {
        const std::uint64_t newPcr = chain.GetLastChangedPCR() + static_cast<std::uint64_t>(*ticks);
        writePcr(field, newPcr);
        chain.SetLastChangedPCR(newPcr);
    } else {
        // The chain (re)starts and this PCR passes unchanged: restamping is off, the chains were
        // restarted, the bitrate is unusable, or the packet counter was reset under a running
        // chain, which would otherwise send the PCR backwards.
        chain.SetFirstPCRforPid();
        chain.SetLastChangedPCR(pcr);
    }
    chain.SetLastPacketCount(packetCounter);
    chain.SetLastPCR(pcr);
}

void PcrRestamper::restartChains()
{
    // Chains never made are in their initial state, which already restarts.
    m_chains.forEach([](int, CPCRInfo& chain) { chain.ClearFirstPCRforPid(); });
}

}  // namespace streamlens
