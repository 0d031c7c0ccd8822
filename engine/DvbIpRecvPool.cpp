/*
 * Carves one allocation into fixed-size buffers and passes their indexes around. take and giveBack
 * work a last-in-first-out free list, appendFilled and takeFilled a first-in-first-out queue, all
 * under one mutex.
 */
#include "engine/DvbIpRecvPool.h"

#include <new>

namespace zem::engine {

bool DvbIpRecvPool::allocate()
{
    release();
    // nothrow: a refused allocation makes allocate return false instead of throwing. 21000 × 1532
    // bytes is about 32 MB.
    m_block.reset(new (std::nothrow) std::uint8_t[std::size_t{kBufferCount} * kBufferSize]);
    if (!m_block)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    m_buffers.resize(kBufferCount);
    m_free.clear();
    m_free.reserve(kBufferCount);
    m_filled.clear();
    m_filled.reserve(kBufferCount);
    // Indexes are pushed from the last down, so take, which pops the back, hands out buffer 0
    // first, then 1, and so on.
    for (int i = kBufferCount - 1; i >= 0; --i) {
        DvbIpRecvBuffer& buffer = m_buffers[static_cast<std::size_t>(i)];
        buffer = {};
        buffer.sequenceNumber = static_cast<std::uint32_t>(i);
        buffer.data = m_block.get() + std::size_t(i) * kBufferSize;
        buffer.capacity = kBufferSize;
        m_free.push_back(i);
    }
    return true;
}

void DvbIpRecvPool::release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_free.clear();
    m_filled.clear();
    m_buffers.clear();
    m_block.reset();
}

int DvbIpRecvPool::take()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_free.empty())
        return -1;
    const int index = m_free.back();
    m_free.pop_back();
    return index;
}

void DvbIpRecvPool::giveBack(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_free.push_back(index);
}

void DvbIpRecvPool::appendFilled(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_filled.push_back(index);
}

void DvbIpRecvPool::takeFilled(std::vector<int>& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    out.insert(out.end(), m_filled.begin(), m_filled.end());
    m_filled.clear();
}

}  // namespace zem::engine
