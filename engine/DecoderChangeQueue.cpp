/*
 * apply swaps the queue out under the lock and runs the changes after releasing it. A push
 * therefore never waits while a change works on the decoder.
 */
#include "engine/DecoderChangeQueue.h"

namespace zem::engine {

void DecoderChangeQueue::open()
{
    const std::lock_guard lock(m_mutex);
    m_changes.clear();
    m_open = true;
}

bool DecoderChangeQueue::push(Change change)
{
    const std::lock_guard lock(m_mutex);
    if (!m_open)
        return false;
    m_changes.push_back(std::move(change));
    return true;
}

void DecoderChangeQueue::apply(CDecodeStream* decoder, std::uint64_t bytesFromRangeStart, bool closing)
{
    std::vector<Change> changes;
    {
        const std::lock_guard lock(m_mutex);
        changes.swap(m_changes);
        if (closing)
            m_open = false;
    }
    // Without a decoder, the changes taken out are discarded, not run.
    if (!decoder)
        return;
    for (const Change& change : changes)
        change(*decoder, bytesFromRangeStart);
}

}  // namespace zem::engine
