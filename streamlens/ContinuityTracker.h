#pragma once

#include "streamlens/Base/Export.h"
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

inline bool ContinuityTracker::onPacket(int pid, TsHeaderView header, bool restamp)
{
    CContCntInfo& state = m_states.at(pid);
    const auto counter = static_cast<std::uint8_t>(header.continuityCounter());
    const bool payload = header.hasPayload();
    bool error = false;
    if (state.IsFirstContCount()) {
        // A packet without payload repeats its predecessor's counter. No exception is made for
        // duplicates or the discontinuity indicator: every unexpected counter counts.
        const std::uint8_t last = state.GetLastContCount();
        const std::uint8_t expected = payload ? static_cast<std::uint8_t>((last + 1) & 0x0F) : last;
        error = counter != expected;
        if (restamp) {
            const std::uint8_t written =
                payload ? state.IncrementLastChangedContCount() : state.GetLastChangedContCount();
            header.setContinuityCounter(written & 0x0F);
        } else {
            // Following the incoming counter while off lets a later switch-on continue the sequence.
            state.SetLastChangedContCount(counter);
        }
    } else {
        state.SetLastChangedContCount(counter);
    }
    state.SetFirstContCount(1);
    state.SetLastContCount(counter);
    return error;
}

}  // namespace streamlens
