/*
 * Implements the locked byte ring. Every public call takes the timed mutex through lockWithCutOff
 * and then works on the indexes only through the Locked helpers, which assume the mutex is held.
 * write and writeOverwritingOldest differ only in whether a full ring refuses the block; both copy
 * through copyInLocked. Reads and writes that cross the end of the buffer are split into at most
 * two memcpy calls, one up to the end and one from the start.
 */
#include "engine/Fifo.h"

#include "engine/DiagnosticTrace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace zem::engine {

namespace {
constexpr std::chrono::milliseconds kMutexWait{1000};
}

CFifo::CFifo() = default;

CFifo::~CFifo() = default;

// The returned lock may not own the mutex; each caller checks owns_lock, so the result of
// try_lock_for is not needed here.
CFifo::Lock CFifo::lockWithCutOff() const
{
    Lock lock(m_mutex, std::defer_lock);
    (void)lock.try_lock_for(kMutexWait);
    return lock;
}

bool CFifo::create(unsigned size)
{
    // Without the mutex nothing is touched, so the old buffer and indexes stay as they were.
    Lock lock = lockWithCutOff();
    if (!lock.owns_lock())
        return false;
    // The old buffer goes first so that a resize never holds both.
    m_buffer.reset();
    // Indexes are cleared before the size check, so a failed create leaves an empty ring of size 0
    // rather than stale indexes.
    m_size = 0;
    m_read = 0;
    m_write = 0;
    if (size == 0)
        return false;
    // nothrow new turns a refused allocation into a null pointer and a false return instead of an
    // exception.
    m_buffer.reset(new (std::nothrow) std::uint8_t[size]);
    if (!m_buffer)
        return false;
    m_size = size;
    return true;
}

void CFifo::free()
{
    // No cut-off here: giving up would leave the buffer to a thread that is about to lose it.
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    m_buffer.reset();
    m_size = 0;
    m_read = 0;
    m_write = 0;
}

void CFifo::reset()
{
    Lock lock = lockWithCutOff();
    if (!lock.owns_lock())
        return;
    m_read = 0;
    m_write = 0;
}

unsigned CFifo::size() const
{
    // A timed-out lock reports 0, the same as an empty ring or a ring without a buffer.
    Lock lock = lockWithCutOff();
    return lock.owns_lock() ? m_size : 0;
}

unsigned CFifo::used() const
{
    Lock lock = lockWithCutOff();
    return lock.owns_lock() ? usedLocked() : 0;
}

unsigned CFifo::space() const
{
    Lock lock = lockWithCutOff();
    return lock.owns_lock() ? spaceLocked() : 0;
}

unsigned CFifo::usedLocked() const
{
    // Example: size 10, read 7, write 2 gives 10 − 5 = 5 bytes, at positions 7, 8, 9, 0 and 1.
    if (!m_buffer)
        return 0;
    // Written as differences so that rings near 4 GiB do not overflow the index sum.
    return m_read <= m_write ? m_write - m_read : m_size - (m_read - m_write);
}

unsigned CFifo::spaceLocked() const
{
    if (!m_buffer)
        return 0;
    // An empty ring of size 10 has 9 bytes free, because of the spare byte.
    return m_size - 1 - usedLocked();
}

bool CFifo::read(std::uint8_t* buffer, unsigned& length)
{
    Lock lock = lockWithCutOff();
    if (!lock.owns_lock() || !m_buffer) {
        length = 0;
        return false;
    }
    const unsigned count = std::min(length, usedLocked());
    length = count;
    if (count == 0)
        return true;
    // Example: size 10, read 7, count 5: first is 3, so bytes 7..9 are copied and then bytes 0..1,
    // and m_read ends at 2.
    const unsigned first = std::min(count, m_size - m_read);
    std::memcpy(buffer, m_buffer.get() + m_read, first);
    std::memcpy(buffer + first, m_buffer.get(), count - first);
    m_read = count > first ? count - first : m_read + first;
    // Reached when the read ends exactly at the buffer's end without wrapping.
    if (m_read == m_size)
        m_read = 0;
    return true;
}

bool CFifo::write(const std::uint8_t* data, unsigned length)
{
    Lock lock = lockWithCutOff();
    if (!lock.owns_lock() || !m_buffer || length > m_size)
        return false;
    if (spaceLocked() < length) {
        // The mutex is released before the trace is written, so the other thread is not kept
        // waiting on the trace output.
        lock.unlock();
        diagnosticTrace("*****ERROR Fifo Full\n");
        return false;
    }
    copyInLocked(data, length);
    return true;
}

bool CFifo::writeOverwritingOldest(const std::uint8_t* data, unsigned length)
{
    Lock lock = lockWithCutOff();
    if (!lock.owns_lock() || !m_buffer || length > m_size)
        return false;
    copyInLocked(data, length);
    return true;
}

void CFifo::copyInLocked(const std::uint8_t* data, unsigned length)
{
    if (length == 0)
        return;
    // Decided before the indexes move, since spaceLocked depends on them.
    const bool overwrites = length > spaceLocked();
    const unsigned first = std::min(length, m_size - m_write);
    std::memcpy(m_buffer.get() + m_write, data, first);
    std::memcpy(m_buffer.get(), data + first, length - first);
    m_write = length > first ? length - first : m_write + first;
    if (m_write == m_size)
        m_write = 0;
    // Example: size 10, read 0, write 8, length 3: the copy wraps and write ends at 1, so read
    // goes to 2 and 9 bytes remain used, the ring full with the newest data.
    if (overwrites)
        m_read = m_write + 1 == m_size ? 0 : m_write + 1;
}

}  // namespace zem::engine
