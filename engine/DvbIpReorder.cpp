#include "engine/DvbIpReorder.h"

#include <algorithm>

namespace zem::engine {

namespace {
// Unwrapped numbers start far from zero so that numbers a little below the first stay positive.
constexpr std::int64_t kUnwrapBase = std::int64_t{1} << 32;
}  // namespace

DvbIpReorder::DvbIpReorder() : m_seenAs(65536, -1)
{
    m_window.reserve(4 * kWindow);
}

void DvbIpReorder::clear()
{
    m_window.clear();
    std::fill(m_seenAs.begin(), m_seenAs.end(), -1);
    m_anySeen = false;
    m_started = false;
    m_highest = 0;
    m_expected = 0;
    m_counters = {};
}

DvbIpReorder::Arrival DvbIpReorder::arrive(std::uint16_t number, int handle)
{
    std::int64_t unwrapped = kUnwrapBase + number;
    if (m_anySeen) {
        const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(number - static_cast<std::uint16_t>(m_highest)));
        unwrapped = m_highest + step;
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

int DvbIpReorder::next(bool drain)
{
    if (m_window.empty() || (!drain && m_window.size() <= kWindow))
        return -1;
    // Every waiting number is at or above the expected one: lower ones were refused as late.
    auto lowest = std::min_element(m_window.begin(), m_window.end(),
                                   [](const Entry& a, const Entry& b) { return a.number < b.number; });
    if (!m_started) {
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

}  // namespace zem::engine
