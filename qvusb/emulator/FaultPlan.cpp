/*
 * Keeps the plan's queued and held faults under the plan's one mutex. Each bRequest has a queue of
 * results, used up one per request. Held bRequests sit in a set that waiters watch through a
 * condition variable. Downloads to refuse and short record transfers are countdowns. waitWhileHeld
 * counts its waiters so that releaseControlRequests can block until every held request has gone
 * on, and endHolds ends every present and future hold at once.
 */
#include "FaultPlan.h"

#include <algorithm>

namespace qvusb::emu {

void FaultPlan::injectControlFault(std::uint8_t request, UsbResult result, unsigned count)
{
    std::lock_guard lock(m_mutex);
    // Results queue behind any still waiting for this bRequest, so later requests take them in the
    // order they were injected.
    for (unsigned i = 0; i < count; ++i)
        m_controlFaults[request].push_back(result);
}

void FaultPlan::holdControlRequests(std::uint8_t request)
{
    std::lock_guard lock(m_mutex);
    m_held.insert(request);
}

void FaultPlan::releaseControlRequests()
{
    std::unique_lock lock(m_mutex);
    m_held.clear();
    m_holdChanged.notify_all();
    // The lock is released while this waits; each waiter leaving waitWhileHeld notifies, so this
    // wakes until the count of requests in a hold reaches zero.
    m_holdChanged.wait(lock, [this] { return m_requestsInHold == 0; });
}

void FaultPlan::injectShortRecordTransfers(unsigned count, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    m_shortTransfers = count;
    m_shortLength = std::max<std::size_t>(length, 1); // an empty transfer would never end
}

std::optional<UsbResult> FaultPlan::takeControlFault(std::uint8_t request)
{
    std::lock_guard lock(m_mutex);
    const auto fault = m_controlFaults.find(request);
    // No entry, or a queue already used up, means the request runs normally.
    if (fault == m_controlFaults.end() || fault->second.empty())
        return std::nullopt;
    const UsbResult result = fault->second.front();
    fault->second.pop_front();
    return result;
}

bool FaultPlan::holds(std::uint8_t request) const
{
    std::lock_guard lock(m_mutex);
    // Once endHolds has run, nothing is held, even a bRequest still in the set.
    return !m_holdsEnded && m_held.count(request) != 0;
}

bool FaultPlan::waitWhileHeld(std::uint8_t request, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    const auto goesOn = [&] { return m_holdsEnded || m_held.count(request) == 0; };
    if (goesOn())
        return true;
    // The count rises before waiting so that releaseControlRequests waits for this request too.
    ++m_requestsInHold;
    const bool released = m_holdChanged.wait_for(lock, limit, goesOn);
    --m_requestsInHold;
    // Wakes releaseControlRequests; the count drops even when `limit` passed first and the result
    // is false.
    m_holdChanged.notify_all();
    return released;
}

void FaultPlan::endHolds()
{
    std::lock_guard lock(m_mutex);
    m_holdsEnded = true;
    m_holdChanged.notify_all();
}

bool FaultPlan::takeFpgaRefusal()
{
    std::lock_guard lock(m_mutex);
    if (m_fpgaRefusals == 0)
        return false;
    --m_fpgaRefusals;
    return true;
}

std::size_t FaultPlan::recordTransferLength(std::size_t length) const
{
    std::lock_guard lock(m_mutex);
    // With a short length of 4, a 512-byte transfer may carry 4; asking does not use up a short
    // transfer, only recordTransferDelivered does.
    return m_shortTransfers > 0 ? std::min(length, m_shortLength) : length;
}

void FaultPlan::recordTransferDelivered()
{
    std::lock_guard lock(m_mutex);
    if (m_shortTransfers > 0)
        --m_shortTransfers;
}

} // namespace qvusb::emu
