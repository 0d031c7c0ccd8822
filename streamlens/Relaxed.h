#pragma once

#include <atomic>

namespace streamlens {

// A value written by the analysis thread and read by the display thread. Relaxed ordering is all
// the display needs: a value is never torn, and the single writer's increments are plain loads and
// stores, so the per-packet path takes no lock and no locked instruction.
template <typename T>
class Relaxed {
public:
    Relaxed() = default;
    Relaxed(T v) : m_v(v) {}  // NOLINT(google-explicit-constructor): used like the value it holds
    Relaxed(const Relaxed&) = delete;
    Relaxed& operator=(const Relaxed&) = delete;

    T get() const { return m_v.load(std::memory_order_relaxed); }
    void set(T v) { m_v.store(v, std::memory_order_relaxed); }
    operator T() const { return get(); }  // NOLINT(google-explicit-constructor)
    Relaxed& operator=(T v)
    {
        set(v);
        return *this;
    }
    // Only for the single writer: not an atomic read-modify-write.
    T increment()
    {
        const T v = static_cast<T>(get() + 1);
        set(v);
        return v;
    }
    void orWith(T bits) { set(static_cast<T>(get() | bits)); }

private:
    std::atomic<T> m_v{};
};

}  // namespace streamlens
