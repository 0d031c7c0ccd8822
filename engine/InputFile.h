#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zem::engine {

// A stream file opened for reading. Reads are positioned (no shared file offset), so the play
// thread and a later examination never disturb each other's position. Reads go through the page
// cache: examination and looping read the same bytes again and again, and tmpfs and several
// network file systems refuse direct I/O anyway.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;

    // Opens path for reading; returns 0 or the errno of the failure (EISDIR for a directory).
    int open(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Size in bytes, or -1 (lastError() says why).
    std::int64_t size();

    // Reads up to length bytes at offset into target; fewer only at the end of the file. Returns the
    // number of bytes read, or -1 (lastError() says why).
    std::int64_t readAt(std::uint64_t offset, std::uint8_t* target, std::size_t length);

    int lastError() const { return m_lastError; }

private:
    int m_fd = -1;
    int m_lastError = 0;
};

}  // namespace zem::engine
