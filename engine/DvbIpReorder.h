#pragma once

// Puts received datagrams back in the order of their numbers (the RTP sequence number, or the
// arrival number of bare UDP) and counts what the network did to them. Numbers are 16 bits and
// wrap; they are compared in serial-number arithmetic (RFC 1982) by unwrapping each one next to
// the highest number seen so far, so a wrap from 65535 to 0 is just the next step.
//
// A datagram is handed on only while more than kWindow others wait behind it: that many arrivals
// is how long a missing number is waited for. The first datagram handed on is the lowest number
// of the first full window. A number still missing when its turn comes is given up (lost);
// should it arrive after that, it is late and dropped. A number that arrives again is a duplicate
// and dropped.
//
// A sender that starts again brings a new synchronisation source, or numbers that lie anywhere,
// often far behind the ones before: those would all be late until they caught up. So a datagram
// from another source, or more than kWindow behind the highest number, is held; once kResyncRun
// arrivals in a row continue it (same source, numbers within kWindow of each other) they are a
// new run: what waits of the old one is handed on first, then the new run in its own order, and
// the resynchronisation is counted. Should the run break off first, the held datagrams were only
// late ones (or strays) and are taken as such. Numbers far ahead are a gap, counted as lost.
//
// Single-threaded: the receiver's reorder thread owns it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem::engine {

struct DvbIpReorderCounters {
    std::uint64_t delivered = 0;
    std::uint64_t lost = 0;        // numbers given up
    std::uint64_t duplicates = 0;  // arrivals of a number already seen
    std::uint64_t late = 0;        // arrivals of a number already given up
    std::uint64_t reordered = 0;   // arrivals below the highest number seen, put back in place
    std::uint64_t resyncs = 0;     // new runs taken up (a sender that started again)
};

class DvbIpReorder {
public:
    static constexpr std::size_t kWindow = 50;
    static constexpr std::size_t kResyncRun = 8;

    enum class Arrival { Kept, Duplicate, Late };

    DvbIpReorder();
    // Forgets every number and counter.
    void clear();

    // One arriving datagram with its number, the caller's handle for it and the source it comes
    // from (the RTP synchronisation source; bare UDP has one source). A duplicate or late one is
    // not kept: the caller drops it. A held one counts as kept.
    Arrival arrive(std::uint16_t number, int handle, std::uint32_t source = 0);
    // The handle of the next datagram in order, or -1 while kWindow or fewer wait. With drain (the
    // stream has ended) every waiting datagram comes out, in order.
    int next(bool drain);
    // A handle that was held and then turned out late or a duplicate after all, or -1: the caller
    // drops it. Ask after every arrive and next.
    int takeDropped();

    std::size_t waiting() const { return m_window.size() + m_held.size(); }
    const DvbIpReorderCounters& counters() const { return m_counters; }

private:
    struct Entry {
        std::int64_t number;  // unwrapped
        int handle;
    };
    struct Held {
        std::uint16_t number;
        int handle;
    };

    // The signed distance of number from the highest number seen, in serial-number arithmetic.
    int stepFromHighest(std::uint16_t number) const;
    // An arrival of the run being received: its source, and not far behind it.
    bool belongsToRun(std::uint16_t number, std::uint32_t source) const;
    bool continuesHeld(std::uint16_t number, std::uint32_t source) const;
    Arrival place(std::uint16_t number, int handle);
    // The held datagrams as ordinary arrivals of the run being received.
    void settleHeld();
    // The held datagrams as the start of a new run.
    void takeUpNewRun();

    std::vector<Entry> m_window;
    // For each 16-bit number, the unwrapped number it was last seen as.
    std::vector<std::int64_t> m_seenAs;
    bool m_anySeen = false;
    bool m_started = false;  // the first datagram has been handed on
    std::int64_t m_highest = 0;
    std::int64_t m_expected = 0;
    std::uint32_t m_source = 0;
    std::vector<Held> m_held;
    std::uint32_t m_heldSource = 0;
    std::size_t m_heldFor = 0;  // arrivals since the first held one
    std::vector<int> m_dropped;
    DvbIpReorderCounters m_counters;
};

}  // namespace zem::engine
