#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zem::engine {

// A stream file opened for reading. Reads are positioned (no shared file offset), so the play
// thread and a later examination never disturb each other's position.
//
// Examination reads through the page cache: it reads the same few megabytes again and again. The
// play thread reads directly (Access::Direct), so that hours of a large file played in a loop do
// not push everything else out of memory; the offset, length and buffer of a direct read must then
// be multiples of the volume's sector size (sectorSizeOf). Where the file system refuses direct
// I/O (tmpfs, several FUSE and network file systems), the file is read through the cache instead,
// at open or at the first read that is refused.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;

    enum class Access { Cached, Direct };

    // Opens path for reading; returns 0 or the errno of the failure (EISDIR for a directory).
    int open(const std::string& path, Access access = Access::Cached);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Reads bypass the page cache: asked for, and the file system has not refused it so far.
    bool isDirect() const { return m_direct; }
    int fd() const { return m_fd; }

    // Size in bytes, or -1 (lastError() says why).
    std::int64_t size();

    // Reads up to length bytes at offset into target; fewer only at the end of the file. Returns the
    // number of bytes read, or -1 (lastError() says why).
    std::int64_t readAt(std::uint64_t offset, std::uint8_t* target, std::size_t length);

    int lastError() const { return m_lastError; }

private:
    // Leaves direct I/O for reads through the cache; false when the descriptor refuses that too.
    bool fallBackToCache();

    int m_fd = -1;
    int m_lastError = 0;
    bool m_direct = false;
};

}  // namespace zem::engine
