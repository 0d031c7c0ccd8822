#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace zem::engine {

// The byte ring between one producer and one consumer thread wherever the station buffers a stream
// (network input and output, the analyzer and viewer forwarders). The ring is empty when the read
// and write indexes meet; one byte always stays unused, so an empty ring has size − 1 bytes free.
//
// Every operation works under the ring's mutex, so that a ring released at stop cannot vanish under
// a write or read of the streaming thread. free waits for the mutex as long as it takes; every other
// operation waits at most a second and, without the mutex, does nothing and reports nothing moved.
class CFifo {
public:
    CFifo();
    virtual ~CFifo();
    CFifo(const CFifo&) = delete;
    CFifo& operator=(const CFifo&) = delete;

    // Replaces any buffer by one of size bytes, empty. False, with size 0, when size is 0 or the
    // memory is refused; then every write fails and every read gives nothing.
    bool create(unsigned size);
    void free();
    // Empties the ring.
    void reset();

    unsigned size() const;
    unsigned used() const;
    unsigned space() const;

    // Takes min(length, used) bytes in order, across the wrap in one call; length becomes the
    // count. Without a buffer or the mutex: length 0, false.
    bool read(std::uint8_t* buffer, unsigned& length);

    // Appends length bytes, or nothing: a block longer than the ring fails, a block that does not
    // fit the free space is refused with "*****ERROR Fifo Full\n" on the diagnostic trace. The
    // caller decides whether to drop or retry it.
    bool write(const std::uint8_t* data, unsigned length);

protected:
    // The copying half of write without the full-ring refusal. When less than length is free, the
    // oldest bytes give way: afterwards the ring is full and ends with data.
    bool writeOverwritingOldest(const std::uint8_t* data, unsigned length);

private:
    using Lock = std::unique_lock<std::timed_mutex>;
    Lock lockWithCutOff() const;
    unsigned usedLocked() const;
    unsigned spaceLocked() const;
    void copyInLocked(const std::uint8_t* data, unsigned length);

    mutable std::timed_mutex m_mutex;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    unsigned m_size = 0;
    unsigned m_read = 0;
    unsigned m_write = 0;
};

}  // namespace zem::engine
