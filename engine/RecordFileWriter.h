#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zem::engine {

// A recording's file: created new (an old one of the name is truncated), written directly
// (O_DIRECT) in whole alignment units where the volume allows it and through the cache where it
// does not (tmpfs), the bytes of a block beyond its last whole unit held back and written in front
// of the next block, the rest written through the cache at close.
//
// Every write is checked. The first failure ends the writing: the file is cut back to its last
// whole packet (setPacketSize) so that it holds only whole packets that reached it, and errorCode()
// says why. bytesWritten() counts only bytes that are in the file.
//
// Not thread-safe: one thread at a time (the capture thread while it runs).
class RecordFileWriter {
public:
    // The file at path, created for writing; nullptr with errorCode set (errno) when it cannot be.
    static std::unique_ptr<RecordFileWriter> create(const std::string& path, int& errorCode);
    // Closes the file if close() was not called; the held-back bytes are then lost.
    ~RecordFileWriter();
    RecordFileWriter(const RecordFileWriter&) = delete;
    RecordFileWriter& operator=(const RecordFileWriter&) = delete;

    // The unit of direct writes: the volume's sector size (a power of two, 512 up to 64 KiB).
    unsigned alignment() const { return m_alignment; }
    // Bytes of one packet of the stream (0: plain bytes); a failed write cuts the file back to a
    // whole number of them.
    void setPacketSize(unsigned size) { m_packetSize = size; }

    // Puts the bytes held back from the last block at `area`, which must be aligned on alignment(),
    // and returns where the next block goes: right behind them (fewer than alignment() bytes on).
    std::uint8_t* placeHeldBack(std::uint8_t* area);
    // Writes `length` bytes from `area` (as placeHeldBack left it: the held-back bytes and the new
    // block behind them): the whole units at once, the rest held back. false once a write failed.
    bool write(std::uint8_t* area, std::size_t length);
    // Writes what is held back, cuts a packet the stream stopped in off the end, flushes the file
    // to its device and closes it. false when a write failed now or before, or the flush or close
    // did; the file holds whole packets either way.
    bool close();

    bool failed() const { return m_errorCode != 0; }
    int errorCode() const { return m_errorCode; }
    std::uint64_t bytesWritten() const { return m_written; }
    std::size_t heldBack() const { return m_heldLength; }
    const std::string& path() const { return m_path; }
    // Whether the volume took direct writes (false: written through the cache).
    bool isDirect() const { return m_direct; }

private:
    RecordFileWriter(int fd, std::string path, unsigned alignment, bool direct);
    // Writes all of data at the end of the file; on failure cuts the file back and notes why.
    bool writeAll(const std::uint8_t* data, std::size_t length);
    bool dropDirect();
    void fail(int errorCode);

    int m_fd;
    std::string m_path;
    unsigned m_alignment;
    bool m_direct;
    unsigned m_packetSize = 0;
    std::vector<std::uint8_t> m_held;
    std::size_t m_heldLength = 0;
    std::uint64_t m_written = 0;
    int m_errorCode = 0;
};

} // namespace zem::engine
