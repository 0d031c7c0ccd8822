/*
 * Stands in for the USB stack in driver tests. Control transfers are recorded and answered from
 * per-request queues of scripted replies. Bulk submissions wait in a pending queue until the test
 * completes them. A worker thread, started in the constructor, completes cancelled transfers and,
 * when auto-complete is on, bulk-out submissions. One mutex guards all shared state, and one
 * condition variable wakes the worker, callers parked on a held control request, and
 * waitForWorkerIdle. Bulk-out payloads are stored under their submission number, so receivedOut
 * rebuilds them in submission order whatever the completion order.
 */
#include "FakeUsbBackend.h"

#include <algorithm>
#include <cstring>

namespace qvusb::test {

// The thread starts in the initializer list, so m_worker must stay the last declared member; every
// field workerLoop touches is then constructed before the thread runs.
FakeUsbBackend::FakeUsbBackend() : m_worker([this] { workerLoop(); })
{
}

FakeUsbBackend::~FakeUsbBackend()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        // Setting m_released as well frees any driver thread still parked on a held request in
        // controlTransfer, so shutdown cannot hang on it.
        m_released = true;
    }
    m_changed.notify_all();
    // The worker returns only once its queue is empty, so queued callbacks still run before join
    // returns. Transfers still in m_pending are never called back.
    m_worker.join();
}

void FakeUsbBackend::scriptReply(std::uint8_t request, ControlReply reply)
{
    std::lock_guard lock(m_mutex);
    // Replies are consumed first in, first out per bRequest. Once a request's queue is empty, its
    // calls get m_defaultResult with filler data.
    m_replies[request].push_back(std::move(reply));
}

void FakeUsbBackend::setDefaultResult(UsbResult result)
{
    std::lock_guard lock(m_mutex);
    m_defaultResult = result;
}

void FakeUsbBackend::setAutoCompleteOut(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_autoCompleteOut = enabled;
}

void FakeUsbBackend::holdRequest(std::uint8_t request)
{
    std::lock_guard lock(m_mutex);
    // Only one request can be held at a time; a new call replaces the earlier one. Resetting both
    // flags keeps an earlier release from letting the next matching call through.
    m_heldRequest = request;
    m_held = false;
    m_released = false;
}

void FakeUsbBackend::waitUntilHeld()
{
    std::unique_lock lock(m_mutex);
    // m_held stays true after the first held call, so further waits return at once until
    // holdRequest re-arms.
    m_changed.wait(lock, [this] { return m_held; });
}

void FakeUsbBackend::releaseHeldRequest()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        // Clearing the request lets later calls pass unheld. Every caller already parked wakes
        // together, because they all wait on m_released.
        m_heldRequest.reset();
    }
    m_changed.notify_all();
}

std::vector<ControlCall> FakeUsbBackend::controlCalls() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so the test can inspect it while driver threads keep
    // appending.
    return m_calls;
}

std::vector<ControlCall> FakeUsbBackend::callsFor(std::uint8_t request) const
{
    std::lock_guard lock(m_mutex);
    std::vector<ControlCall> calls;
    for (const ControlCall& call : m_calls)
        if (call.request == request)
            calls.push_back(call);
    return calls;
}

void FakeUsbBackend::clearControlCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

ControlResult FakeUsbBackend::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                              std::uint16_t /*index*/, std::uint8_t* data, std::uint16_t length,
                                              std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Every matching call made while armed is parked. The wait releases m_mutex, so
    // releaseHeldRequest and the other methods keep working meanwhile.
    if (m_heldRequest && *m_heldRequest == request) {
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    ControlReply reply{m_defaultResult, std::nullopt};
    auto scripted = m_replies.find(request);
    if (scripted != m_replies.end() && !scripted->second.empty()) {
        reply = scripted->second.front();
        scripted->second.pop_front();
    }
    ControlCall call{requestType, request, value, length, timeout, {}};
    ControlResult result{reply.result, 0};
    if (reply.result == UsbResult::Success) {
        // Bit 7 of bmRequestType set means device-to-host (IN). Example: a scripted inData of 3
        // bytes against a 1-byte request copies 1 byte and reports 1. An empty inData reports 0
        // transferred.
        if (requestType & 0x80) {
            std::size_t count = length;
            if (reply.inData) {
                count = std::min<std::size_t>(length, reply.inData->size());
                std::copy_n(reply.inData->begin(), count, data);
            } else if (length > 0) {
                // With no scripted data, the whole buffer is filled with a fixed byte, and all
                // length bytes count as transferred.
                std::memset(data, 0x5A, length);
            }
            result.transferred = count;
        } else {
            result.transferred = length;
        }
        // A zero-length call records no bytes, so data is not read. Failed calls record no data at
        // all.
        if (length > 0)
            call.data.assign(data, data + result.transferred);
    }
    // Every call is recorded, failed ones included, so tests can count attempts whatever the
    // result.
    m_calls.push_back(std::move(call));
    return result;
}

UsbResult FakeUsbBackend::resetPipe(unsigned /*pipeIndex*/)
{
    // Always succeeds, records nothing, and leaves pending transfers alone.
    return UsbResult::Success;
}

void FakeUsbBackend::refuseSubmits(unsigned pipeIndex, unsigned count, UsbResult result)
{
    std::lock_guard lock(m_mutex);
    Refusal& refusal = m_refusals[pipeIndex];
    // Leaves any limit from refuseSubmitsBeyond in place, so both rules can apply to one pipe; the
    // later call's result is used for both.
    refusal.count = count;
    refusal.result = result;
}

void FakeUsbBackend::refuseSubmitsBeyond(unsigned pipeIndex, std::size_t most, UsbResult result)
{
    std::lock_guard lock(m_mutex);
    Refusal& refusal = m_refusals[pipeIndex];
    refusal.most = most;
    refusal.result = result;
}

void FakeUsbBackend::acceptSubmits(unsigned pipeIndex)
{
    std::lock_guard lock(m_mutex);
    // Lifts both rules; m_refused keeps its count.
    m_refusals.erase(pipeIndex);
}

std::size_t FakeUsbBackend::refusedSubmits() const
{
    std::lock_guard lock(m_mutex);
    return m_refused;
}

std::size_t FakeUsbBackend::mostPending(unsigned pipeIndex) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_mostPending.find(pipeIndex);
    return found == m_mostPending.end() ? 0 : found->second;
}

// Caller must hold m_mutex. Transfers queued for the worker count too. Example: two parked
// transfers plus one awaiting its callback give 3.
std::size_t FakeUsbBackend::pendingLocked(unsigned pipeIndex) const
{
    const auto onPipe = [&](const BulkTransfer* t) { return t->pipeIndex == pipeIndex; };
    return static_cast<std::size_t>(std::count_if(m_pending.begin(), m_pending.end(), onPipe) +
                                    std::count_if(m_workerQueue.begin(), m_workerQueue.end(), onPipe));
}

UsbResult FakeUsbBackend::submitBulk(BulkTransfer& transfer)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto refusal = m_refusals.find(transfer.pipeIndex); refusal != m_refusals.end()) {
            Refusal& rule = refusal->second;
            // With most = 2 and two of the pipe's transfers already pending, the third submit is
            // refused. Submits succeed again once one completes. A pending count refuses
            // regardless of the limit and is used up first.
            const bool full = rule.most && pendingLocked(transfer.pipeIndex) >= *rule.most;
            if (rule.count > 0 || full) {
                if (rule.count > 0)
                    --rule.count;
                ++m_refused;
                // A refused transfer is not queued, numbered or counted in mostPending.
                return rule.result;
            }
        }
        // A pipe index beyond pipeTable counts as not OUT, so that transfer is parked for the
        // test, never auto-completed.
        const bool out = transfer.pipeIndex < pipeTable.size() && !pipeTable[transfer.pipeIndex].directionIn;
        m_sequence[&transfer] = m_nextSequence++;
        if (m_autoCompleteOut && out)
            m_workerQueue.push_back(&transfer);
        else
            m_pending.push_back(&transfer);
        std::size_t& most = m_mostPending[transfer.pipeIndex];
        // Taken after the push, so the high-water mark includes this transfer.
        most = std::max(most, pendingLocked(transfer.pipeIndex));
    }
    m_changed.notify_all();
    return UsbResult::Success;
}

void FakeUsbBackend::cancelBulk(BulkTransfer& transfer)
{
    {
        std::lock_guard lock(m_mutex);
        // Only parked transfers are cancelled. One already queued for the worker or completed is
        // left alone, and no one is woken.
        auto found = std::find(m_pending.begin(), m_pending.end(), &transfer);
        if (found == m_pending.end())
            return;
        m_pending.erase(found);
        transfer.result = UsbResult::Cancelled;
        // The callback is left to the worker, so it arrives on another thread after cancelBulk
        // returns, as it would from a real stack.
        m_workerQueue.push_back(&transfer);
    }
    m_changed.notify_all();
}

std::size_t FakeUsbBackend::pendingOn(unsigned pipeIndex) const
{
    std::lock_guard lock(m_mutex);
    // Unlike pendingLocked, counts only transfers the test can still complete with completeOne.
    return static_cast<std::size_t>(std::count_if(m_pending.begin(), m_pending.end(),
                                                  [&](const BulkTransfer* t) { return t->pipeIndex == pipeIndex; }));
}

std::vector<std::size_t> FakeUsbBackend::pendingLengths(unsigned pipeIndex) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::size_t> lengths;
    for (const BulkTransfer* transfer : m_pending)
        if (transfer->pipeIndex == pipeIndex)
            lengths.push_back(transfer->length);
    return lengths;
}

void FakeUsbBackend::completeOut(BulkTransfer& transfer)
{
    // Locks on its own, so callers must not hold m_mutex. Resubmitting the same object overwrites
    // its earlier number.
    std::lock_guard lock(m_mutex);
    m_receivedOut[m_sequence[&transfer]].assign(transfer.buffer, transfer.buffer + transfer.length);
    transfer.actualLength = transfer.length;
}

bool FakeUsbBackend::completeOne(unsigned pipeIndex, UsbResult result, const std::vector<std::uint8_t>& data)
{
    BulkTransfer* transfer = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Transfers are appended in submission order, so the first match is the pipe's oldest.
        auto found = std::find_if(m_pending.begin(), m_pending.end(),
                                  [&](const BulkTransfer* t) { return t->pipeIndex == pipeIndex; });
        if (found == m_pending.end())
            return false;
        transfer = *found;
        m_pending.erase(found);
    }
    // The transfer was taken off the queue under the lock and is completed outside it. The sink's
    // callback can then call submitBulk, which locks the non-recursive mutex, without deadlocking.
    const bool in = pipeIndex < pipeTable.size() && pipeTable[pipeIndex].directionIn;
    transfer->result = result;
    if (in) {
        // Surplus data is dropped. Example: 600 bytes into a 512-byte transfer give actualLength
        // 512. On an IN pipe this happens whatever the result.
        const std::size_t count = std::min(data.size(), transfer->length);
        std::copy_n(data.begin(), count, transfer->buffer);
        transfer->actualLength = count;
    } else if (result == UsbResult::Success) {
        completeOut(*transfer);
    }
    transfer->sink->onBulkComplete(*transfer);
    return true;
}

void FakeUsbBackend::completeAllOut(unsigned pipeIndex)
{
    // Runs until no transfer of the pipe is pending, including any the sink submits from its
    // callback.
    while (completeOne(pipeIndex, UsbResult::Success)) {
    }
}

std::vector<std::uint8_t> FakeUsbBackend::receivedOut() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> all;
    // std::map iterates in ascending key order, so chunks join in submission order.
    for (const auto& [sequence, chunk] : m_receivedOut)
        all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
}

std::size_t FakeUsbBackend::cancelledCompletions() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void FakeUsbBackend::waitForWorkerIdle()
{
    std::unique_lock lock(m_mutex);
    // The worker pops a transfer before calling back. Without m_workerBusy, this wait could return
    // while a callback is still running.
    m_changed.wait(lock, [this] { return m_workerQueue.empty() && !m_workerBusy; });
}

void FakeUsbBackend::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_workerQueue.empty(); });
        // Reached only when quitting with an empty queue; queued work is drained first.
        if (m_workerQueue.empty())
            return;
        BulkTransfer* transfer = m_workerQueue.front();
        m_workerQueue.pop_front();
        m_workerBusy = true;
        // Counted before the call: the driver may return from its stop as soon as the last
        // callback releases it.
        if (transfer->result == UsbResult::Cancelled)
            ++m_cancelled;
        // Unlocked so the callback can re-enter the fake.
        lock.unlock();
        // Touch the buffer as a USB stack would: after a premature free this is where the
        // sanitizer build reports it.
        if (transfer->result == UsbResult::Cancelled) {
            std::memset(transfer->buffer, 0xEE, transfer->length);
            transfer->actualLength = 0;
        } else {
            // Anything else on the worker queue is an auto-completed bulk-out, which always
            // succeeds.
            transfer->result = UsbResult::Success;
            completeOut(*transfer);
        }
        transfer->sink->onBulkComplete(*transfer);
        lock.lock();
        m_workerBusy = false;
        // Wakes waitForWorkerIdle, and the loop itself if more work arrived meanwhile.
        m_changed.notify_all();
    }
}

} // namespace qvusb::test
