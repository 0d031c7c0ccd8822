// What an emulated board remembers of what was done to it, for tests to compare: the most recent
// entries up to a limit, so that a board serving a long-running daemon does not grow without end.
// A test that wants everything keeps below the limit (or raises it) and can tell from dropped()
// that nothing was lost.
//
// Not locked: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace qvusb::emu {

template <typename Entry> class BoundedLog {
public:
    explicit BoundedLog(std::size_t limit) : m_limit(limit) {}

    void push(Entry entry)
    {
        if (m_limit == 0) {
            ++m_dropped;
            return;
        }
        if (m_entries.size() == m_limit) {
            m_entries.pop_front();
            ++m_dropped;
        }
        m_entries.push_back(std::move(entry));
    }

    // Oldest first.
    std::vector<Entry> entries() const { return {m_entries.begin(), m_entries.end()}; }
    std::size_t size() const { return m_entries.size(); }
    // Entries pushed out to keep the limit since the last clear.
    std::uint64_t dropped() const { return m_dropped; }
    void clear()
    {
        m_entries.clear();
        m_dropped = 0;
    }

private:
    std::size_t m_limit;
    std::deque<Entry> m_entries;
    std::uint64_t m_dropped = 0;
};

} // namespace qvusb::emu
