/*
 * Computes recording progress against a size or time limit and cycles the loop-file index.
 */
#include "engine/RecordLimit.h"

#include <algorithm>

namespace zem::engine {

RecordProgress RecordLimit::check(std::uint64_t tenths, std::uint64_t bytesWritten, bool carrier) const
{
    RecordProgress progress;
    std::uint64_t percent = 0;
    if (m_kind == RecordLimitKind::MBytes) {
        const std::uint64_t limit = std::uint64_t{m_size} * kMiB;
        // Integer percent: 2 MiB written against a 4 MiB limit gives 50. Passing needs the bytes
        // to go strictly beyond the limit.
        percent = bytesWritten * 100 / limit;
        progress.passed = bytesWritten > limit;
    } else {
        // 150 tenths against a 30-second limit gives 150*10/30 = 50 percent.
        percent = tenths * 10 / m_size;
        progress.passed = tenths > std::uint64_t{m_size} * 10;
    }
    progress.percent = static_cast<int>(std::min<std::uint64_t>(percent, 100));
    // Carrier loss ends a file only once a byte was written, so a recording waiting for a signal
    // keeps waiting.
    if (!carrier && bytesWritten > 0)
        progress.passed = true;
    return progress;
}

LoopFileIndex::LoopFileIndex(int count) : m_count(std::clamp(count, 1, kMaxCount)) {}

int LoopFileIndex::advance()
{
    // Wraps to 0 after count − 1, and with a count of 1 it stays at 0.
    m_index = m_index + 1 >= m_count ? 0 : m_index + 1;
    return m_index;
}

} // namespace zem::engine
