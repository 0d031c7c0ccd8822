// The bulk transfers an emulated board holds, one queue per pipe in submission order. The device
// serves each queue from its front; a cancel may take any transfer out of the middle, and does so
// in constant time, because a driver that stops a stream cancels every transfer it has in flight
// (a hundred per direction, more in a long-running daemon with several boards).
//
// Not locked: the device uses it with its own lock held.
#pragma once

#include "UsbBackend.h"

#include <array>
#include <cstddef>
#include <list>
#include <unordered_map>
#include <vector>

namespace qvusb::emu {

class PendingTransfers {
public:
    static constexpr unsigned kPipes = 3;

    void push(unsigned pipe, BulkTransfer& transfer)
    {
        auto& queue = m_queues[pipe];
        queue.push_back(&transfer);
        m_where[&transfer] = {pipe, std::prev(queue.end())};
    }

    // The oldest transfer of the pipe; nullptr when none waits.
    BulkTransfer* front(unsigned pipe) const
    {
        return m_queues[pipe].empty() ? nullptr : m_queues[pipe].front();
    }

    void popFront(unsigned pipe)
    {
        auto& queue = m_queues[pipe];
        if (queue.empty())
            return;
        m_where.erase(queue.front());
        queue.pop_front();
    }

    // Takes the transfer out of whichever queue holds it; false when none does.
    bool remove(BulkTransfer& transfer)
    {
        const auto found = m_where.find(&transfer);
        if (found == m_where.end())
            return false;
        m_queues[found->second.pipe].erase(found->second.position);
        m_where.erase(found);
        return true;
    }

    std::size_t size(unsigned pipe) const { return pipe < kPipes ? m_queues[pipe].size() : 0; }

    // Every transfer, pipe by pipe in submission order, and the queues left empty.
    std::vector<BulkTransfer*> takeAll()
    {
        std::vector<BulkTransfer*> all;
        all.reserve(m_where.size());
        for (auto& queue : m_queues) {
            all.insert(all.end(), queue.begin(), queue.end());
            queue.clear();
        }
        m_where.clear();
        return all;
    }

private:
    struct Place {
        unsigned pipe;
        std::list<BulkTransfer*>::iterator position;
    };

    std::array<std::list<BulkTransfer*>, kPipes> m_queues;
    std::unordered_map<BulkTransfer*, Place> m_where;
};

} // namespace qvusb::emu
