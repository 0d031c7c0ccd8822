/*
 * Turns a driver counter snapshot into one comma-separated line, with a phrase for each nonzero
 * loss count in a fixed order. The record and play transfer limits are added only when they are
 * below kQvMaxTransfersInFlight, so a limit still at that maximum adds nothing.
 */
#include "DriverCounters.h"

#include <cstdint>

namespace qvusb {

namespace {

void addCount(std::string& text, std::uint64_t count, const char* what)
{
    // Zero counts add nothing, so the separator goes in only between two phrases that are both
    // present.
    if (count == 0)
        return;
    if (!text.empty())
        text += ", ";
    text += std::to_string(count) + " " + what;
}

} // namespace

std::string describeLosses(const QvDriverCounters& counters)
{
    std::string text;
    addCount(text, counters.recordOverflowBytes, "record bytes dropped by overflow");
    addCount(text, counters.recordTransferErrors, "failed record transfers");
    addCount(text, counters.recordSubmitRefusals, "refused record submits");
    addCount(text, counters.recordStalls, "halted captures");
    addCount(text, counters.playTransferErrors, "failed play transfers");
    addCount(text, counters.playSubmitRefusals, "refused play submits");
    // For example, a record limit of 3 below the maximum appends "3 record transfers in flight at
    // most"; a limit of 0 adds nothing, because addCount skips zero.
    if (counters.recordTransferLimit < kQvMaxTransfersInFlight)
        addCount(text, counters.recordTransferLimit, "record transfers in flight at most");
    if (counters.playTransferLimit < kQvMaxTransfersInFlight)
        addCount(text, counters.playTransferLimit, "play transfers in flight at most");
    return text;
}

} // namespace qvusb
