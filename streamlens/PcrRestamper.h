#pragma once

#include "streamlens/Base/Export.h"
#include "streamlens/PidTable.h"
#include "streamlens/RestampInfo.h"

#include <cstdint>

namespace streamlens {

// PCR restamping: every PID's PCRs form a chain that advances by the transmission time, at the
// restamp bitrate, of the packets sent since the PID's previous PCR, whatever the stream's own
// PCRs say. A chain (re)starts with a PCR that passes unchanged. Analysis thread only.
class STREAMLENS_API PcrRestamper {
public:
    // A PCR of pid whose six field bytes lie at field (rewritten in place when the chain runs).
    // packetCounter is the PCR packet counter with this packet counted; enabled is the switch.
    void onPcr(int pid, std::uint64_t pcr, std::uint8_t* field, std::uint64_t packetCounter, int packetSize,
               double restampBitrate, bool enabled);
    // Every chain restarts at its PID's next PCR.
    void restartChains();

    CPCRInfo& chain(int pid) { return m_chains.at(pid); }
    const CPCRInfo& chain(int pid) const { return m_chains.get(pid); }

private:
    PidTable<CPCRInfo> m_chains;
};

}  // namespace streamlens
