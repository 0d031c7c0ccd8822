#include "engine/DvbIpReorder.h"

#include <algorithm>
#include <cstdlib>

namespace zem::engine {

namespace {
// Unwrapped numbers start far from zero so that numbers a little below the first stay positive.
constexpr std::int64_t kUnwrapBase = std::int64_t{1} << 32;
constexpr std::int64_t kNumbers = 65536;
}  // namespace

DvbIpReorder::DvbIpReorder() : m_seenAs(65536, -1)
{
    m_window.reserve(4 * kWindow);
    m_held.reserve(kResyncRun);
    m_dropped.reserve(kResyncRun);
}

void DvbIpReorder::clear()
{
    m_window.clear();
    std::fill(m_seenAs.begin(), m_seenAs.end(), -1);
    m_anySeen = false;
    m_started = false;
    m_highest = 0;
    m_expected = 0;
    m_source = 0;
    m_held.clear();
    m_heldSource = 0;
    m_heldFor = 0;
    m_dropped.clear();
    m_counters = {};
}

int DvbIpReorder::stepFromHighest(std::uint16_t number) const
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(number - static_cast<std::uint16_t>(m_highest)));
}

bool DvbIpReorder::belongsToRun(std::uint16_t number, std::uint32_t source) const
{
    return source == m_source && stepFromHighest(number) >= -static_cast<int>(kWindow);
}

bool DvbIpReorder::continuesHeld(std::uint16_t number, std::uint32_t source) const
{
    const int step = static_cast<std::int16_t>(static_cast<std::uint16_t>(number - m_held.back().number));
    return source == m_heldSource && std::abs(step) <= static_cast<int>(kWindow) && !belongsToRun(number, source);
}

DvbIpReorder::Arrival DvbIpReorder::arrive(std::uint16_t number, int handle, std::uint32_t source)
{
    if (!m_anySeen)
        m_source = source;
    if (!m_held.empty()) {
        ++m_heldFor;
        if (continuesHeld(number, source)) {
            m_held.push_back({number, handle});
            if (m_held.size() >= kResyncRun)
                takeUpNewRun();
            return Arrival::Kept;
        }
        // Arrivals of the run being received may still come while a new one starts; anything
        // else, or a new run that does not come about within a window, ends the hold.
        if (!belongsToRun(number, source) || m_heldFor > kWindow)
            settleHeld();
    }
    if (m_anySeen && m_held.empty() && !belongsToRun(number, source)) {
        m_held.push_back({number, handle});
        m_heldSource = source;
        m_heldFor = 0;
        return Arrival::Kept;
    }
    return place(number, handle);
}

DvbIpReorder::Arrival DvbIpReorder::place(std::uint16_t number, int handle)
{
    std::int64_t unwrapped = kUnwrapBase + number;
    if (m_anySeen) {
        unwrapped = m_highest + stepFromHighest(number);
    } else {
        m_anySeen = true;
        m_highest = unwrapped;
    }
    if (m_seenAs[number] == unwrapped) {
        ++m_counters.duplicates;
        return Arrival::Duplicate;
    }
    m_seenAs[number] = unwrapped;
    if (m_started && unwrapped < m_expected) {
        ++m_counters.late;
        return Arrival::Late;
    }
    if (unwrapped > m_highest)
        m_highest = unwrapped;
    else if (unwrapped < m_highest)
        ++m_counters.reordered;
    m_window.push_back({unwrapped, handle});
    return Arrival::Kept;
}

void DvbIpReorder::settleHeld()
{
    std::vector<Held> held;
    held.swap(m_held);
    for (const Held& h : held)
        if (place(h.number, h.handle) != Arrival::Kept)
            m_dropped.push_back(h.handle);
    held.clear();
    m_held.swap(held);  // keeps the reserved room
}

void DvbIpReorder::takeUpNewRun()
{
    ++m_counters.resyncs;
    m_source = m_heldSource;
    // Unwrapped numbers of the new run lie more than half the number space above every number of
    // the old one: what waits of the old run is handed on first, and the step between the runs is
    // no gap.
    m_highest = (m_highest / kNumbers + 2) * kNumbers + m_held.front().number;
    settleHeld();
}

int DvbIpReorder::next(bool drain)
{
    if (drain && !m_held.empty()) {
        // The stream ended while a new run was starting: two in a row are enough to tell.
        if (m_held.size() >= 2)
            takeUpNewRun();
        else
            settleHeld();
    }
    if (m_window.empty() || (!drain && m_window.size() <= kWindow))
        return -1;
    // Every waiting number is at or above the expected one: lower ones were refused as late.
    auto lowest = std::min_element(m_window.begin(), m_window.end(),
                                   [](const Entry& a, const Entry& b) { return a.number < b.number; });
    // Within a run numbers lie less than half the number space apart; a larger step is the first
    // of a new run, and nothing between the runs was lost.
    if (!m_started || lowest->number - m_expected >= kNumbers / 2) {
        m_started = true;
        m_expected = lowest->number;
    }
    m_counters.lost += static_cast<std::uint64_t>(lowest->number - m_expected);
    m_expected = lowest->number + 1;
    const int handle = lowest->handle;
    *lowest = m_window.back();
    m_window.pop_back();
    ++m_counters.delivered;
    return handle;
}

int DvbIpReorder::takeDropped()
{
    if (m_dropped.empty())
        return -1;
    const int handle = m_dropped.back();
    m_dropped.pop_back();
    return handle;
}

}  // namespace zem::engine
