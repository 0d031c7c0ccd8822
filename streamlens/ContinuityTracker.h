#pragma once

#include "streamlens/Export.h"
#include "streamlens/PidTable.h"
#include "streamlens/RestampInfo.h"
#include "streamlens/TsPacket.h"

namespace streamlens {

// Continuity counters of every PID: checks each packet's counter against the one before it on
// its PID and, while restamping is on, rewrites it so that the sequence runs on across loop points.
// The check always uses the incoming counters. Analysis thread only.
class STREAMLENS_API ContinuityTracker {
public:
    // One packet of a PID other than 8191 (its header in place). Returns true when its counter is
    // not the expected one. With restamp on, the packet's counter is rewritten.
    bool onPacket(int pid, TsHeaderView header, bool restamp);

    CContCntInfo& state(int pid) { return m_states.at(pid); }
    const CContCntInfo& state(int pid) const { return m_states.get(pid); }

private:
    PidTable<CContCntInfo> m_states;
};

}  // namespace streamlens
