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
};

class DvbIpReorder {
public:
    static constexpr std::size_t kWindow = 50;

    enum class Arrival { Kept, Duplicate, Late };

    DvbIpReorder();
    // Forgets every number and counter.
    void clear();

    // One arriving datagram with its number and the caller's handle for it. A duplicate or late
    // one is not kept: the caller drops it.
    Arrival arrive(std::uint16_t number, int handle);
    // The handle of the next datagram in order, or -1 while kWindow or fewer wait. With drain (the
    // stream has ended) every waiting datagram comes out, in order.
    int next(bool drain);

    std::size_t waiting() const { return m_window.size(); }
    const DvbIpReorderCounters& counters() const { return m_counters; }

private:
    struct Entry {
        std::int64_t number;  // unwrapped
        int handle;
    };

    std::vector<Entry> m_window;
    // For each 16-bit number, the unwrapped number it was last seen as.
    std::vector<std::int64_t> m_seenAs;
    bool m_anySeen = false;
    bool m_started = false;  // the first datagram has been handed on
    std::int64_t m_highest = 0;
    std::int64_t m_expected = 0;
    DvbIpReorderCounters m_counters;
};

}  // namespace zem::engine
