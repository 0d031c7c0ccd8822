#include "streamlens/ContinuityTracker.h"

namespace streamlens {

bool ContinuityTracker::onPacket(int pid, TsHeaderView header, bool restamp)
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
