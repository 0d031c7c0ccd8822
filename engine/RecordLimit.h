#pragma once

#include <cstdint>

namespace zem::engine {

// The recording size of the record tab: "Seconds" or "MBytes", and the size in those units.
enum class RecordLimitKind { Seconds = 0, MBytes = 1 };

struct RecordProgress {
    int percent = 0;     // the progress bar, 0..100
    bool passed = false; // the file is done: the next one starts, or the recording stops
};

// Where a recording stands against its limit, checked once per tenth of a second. A size of 0
// counts as 1; a limit passes when the bytes or tenths go beyond it, and also when the carrier
// is gone once anything was written.
class RecordLimit {
public:
    static constexpr std::uint64_t kMiB = 1'048'576;

    RecordLimit(RecordLimitKind kind, std::uint32_t size) : m_kind(kind), m_size(size == 0 ? 1 : size) {}

    RecordProgress check(std::uint64_t tenths, std::uint64_t bytesWritten, bool carrier) const;

    RecordLimitKind kind() const { return m_kind; }
    std::uint32_t size() const { return m_size; }

private:
    RecordLimitKind m_kind;
    std::uint32_t m_size;
};

// The numbers of the files of a loop recording: 0, 1, .. count − 1 and round again, so that at
// most count files are kept and the oldest is the one overwritten.
class LoopFileIndex {
public:
    static constexpr int kMaxCount = 100;

    // The count is kept in 1..100.
    explicit LoopFileIndex(int count);
    int count() const { return m_count; }
    int current() const { return m_index; }
    // Back to file 0, as at each record start.
    void restart() { m_index = 0; }
    int advance();

private:
    int m_count;
    int m_index = 0;
};

} // namespace zem::engine
