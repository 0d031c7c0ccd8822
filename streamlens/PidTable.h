#pragma once

#include "streamlens/Base/Trace.h"
#include "streamlens/TsPacket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

namespace streamlens {

// One T per PID, 0..8191, made when a PID is first written to. A stream uses a few dozen PIDs of
// the 8192, so a table costs a few pointers to make, to reset and to destroy, instead of the
// megabytes that all 8192 records would be: every file open, loop and list reset pays for that.
//
// Threads: one thread writes (the analysis); any thread may read through get() and forEach().
// Entries come in chunks published with release ordering, so a reader sees either no chunk (and
// the default record) or a constructed one. Writing through at() from a second thread is allowed
// too: two threads racing to make a chunk agree on one. Only clear() and the destructor need
// every reader to be gone.
template <typename T, int ChunkSize = 32>
class PidTable {
public:
    static_assert(kPidCount % ChunkSize == 0, "chunks tile the PID range");
    // Called once for every record when its chunk is made (the chunk is not yet visible).
    using Init = std::function<void(T&)>;

    explicit PidTable(Init init = {}) : m_init(std::move(init)) {}
    ~PidTable() { clear(); }
    PidTable(const PidTable&) = delete;
    PidTable& operator=(const PidTable&) = delete;

    // The record of pid, made on first use; nullptr only when memory is refused.
    T* tryAt(int pid)
    {
        Chunk* chunk = m_chunks[chunkOf(pid)].load(std::memory_order_acquire);
        if (chunk == nullptr)
            chunk = makeChunk(chunkOf(pid));
        return chunk ? &chunk->entries[slotOf(pid)] : nullptr;
    }

    // The record of pid, made on first use. When memory is refused (traced) the writes land in a
    // scratch record of this thread that no reader of the table sees.
    T& at(int pid)
    {
        Chunk* chunk = m_chunks[chunkOf(pid)].load(std::memory_order_acquire);
        if (chunk != nullptr) [[likely]]
            return chunk->entries[slotOf(pid)];
        return firstAt(pid);
    }

    // The record of pid, or nullptr when nothing was ever written to its chunk.
    const T* find(int pid) const
    {
        const Chunk* chunk = m_chunks[chunkOf(pid)].load(std::memory_order_acquire);
        return chunk ? &chunk->entries[slotOf(pid)] : nullptr;
    }
    T* find(int pid)
    {
        Chunk* chunk = m_chunks[chunkOf(pid)].load(std::memory_order_acquire);
        return chunk ? &chunk->entries[slotOf(pid)] : nullptr;
    }

    // The record of pid, or a record in its initial state when it was never written.
    const T& get(int pid) const
    {
        const T* entry = find(pid);
        return entry ? *entry : initial();
    }

    // Visits every record that exists, in ascending PID order: f(pid, record).
    template <typename F>
    void forEach(F&& f)
    {
        forEachChunk([&](int c) {
            if (Chunk* chunk = m_chunks[c].load(std::memory_order_acquire))
                for (int i = 0; i < ChunkSize; ++i)
                    f(c * ChunkSize + i, chunk->entries[i]);
        });
    }
    template <typename F>
    void forEach(F&& f) const
    {
        forEachChunk([&](int c) {
            if (const Chunk* chunk = m_chunks[c].load(std::memory_order_acquire))
                for (int i = 0; i < ChunkSize; ++i)
                    f(c * ChunkSize + i, chunk->entries[i]);
        });
    }

    // Every record back to its initial state.
    void clear()
    {
        forEachChunk([&](int c) { delete m_chunks[c].exchange(nullptr, std::memory_order_acq_rel); });
        for (auto& word : m_made)
            word.store(0, std::memory_order_relaxed);
    }

    // Records that exist (whole chunks): what a table costs.
    std::size_t allocatedRecords() const
    {
        std::size_t n = 0;
        forEachChunk([&](int) { n += ChunkSize; });
        return n;
    }

private:
    static constexpr int kChunks = kPidCount / ChunkSize;
    static constexpr int kWordBits = 64;

    // PIDs are 0..8191: unsigned arithmetic makes these a shift and a mask.
    static unsigned chunkOf(int pid) { return static_cast<unsigned>(pid) / ChunkSize; }
    static unsigned slotOf(int pid) { return static_cast<unsigned>(pid) % ChunkSize; }

    // Calls f(index) for every chunk made, in ascending order, looking at 64 chunks at a time.
    template <typename F>
    void forEachChunk(F&& f) const
    {
        for (int word = 0; word < (kChunks + kWordBits - 1) / kWordBits; ++word) {
            std::uint64_t bits = m_made[word].load(std::memory_order_acquire);
            while (bits != 0) {
                const int bit = __builtin_ctzll(bits);
                bits &= bits - 1;
                f(word * kWordBits + bit);
            }
        }
    }

    struct Chunk {
        T entries[ChunkSize];
    };

    static const T& initial()
    {
        static const T record{};
        return record;
    }

    // The slow half of at(), kept out of the per-packet path.
    [[gnu::noinline]] T& firstAt(int pid)
    {
        if (T* entry = tryAt(pid))
            return *entry;
        thread_local T scratch;
        return scratch;
    }

    Chunk* makeChunk(unsigned index)
    {
        auto* made = new (std::nothrow) Chunk();  // value-initialised: plain fields start at 0
        if (made == nullptr) {
            traceAllocationFailure(__FILE__, __LINE__, "allocation refused");
            return nullptr;
        }
        if (m_init)
            for (T& entry : made->entries)
                m_init(entry);
        Chunk* expected = nullptr;
        if (m_chunks[index].compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
            m_made[index / kWordBits].fetch_or(std::uint64_t{1} << (index % kWordBits), std::memory_order_acq_rel);
            return made;
        }
        delete made;  // another thread made it first
        return expected;
    }

    Init m_init;
    std::atomic<Chunk*> m_chunks[kChunks] = {};
    // Which chunks exist, so that visiting and clearing skip the absent ones 64 at a time.
    std::atomic<std::uint64_t> m_made[(kChunks + kWordBits - 1) / kWordBits] = {};
};

}  // namespace streamlens
