/*
 * Wraps one read-only descriptor read with pread, so no shared file position ever moves. open()
 * tries O_DIRECT when asked and drops to a plain open only on EINVAL; readAt() can later switch an
 * open descriptor to cached reads through fallBackToCache() when its reads are refused. m_direct
 * follows the descriptor: close() clears it, so does every failed open and every switch to the
 * cache. A move hands the descriptor over and leaves the source closed.
 */
#include "engine/InputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zem::engine {

InputFile::~InputFile() { close(); }

// The moved-from object is left with fd -1 and m_direct false, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_lastError(other.m_lastError), m_direct(std::exchange(other.m_direct, false))
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    // Without this guard a self-move would close the descriptor and then take back -1.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_lastError = other.m_lastError;
        m_direct = std::exchange(other.m_direct, false);
    }
    return *this;
}

int InputFile::open(const std::string& path, Access access)
{
    close();
    m_lastError = 0;
    int fd = -1;
    if (access == Access::Direct) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        // EINVAL: the file system cannot read directly; every other error is the file's own.
        if (fd < 0 && errno != EINVAL) {
            m_lastError = errno;
            return m_lastError;
        }
        // Only a direct open that succeeded sets m_direct; on EINVAL fd stays negative and the
        // plain open below is tried.
        m_direct = fd >= 0;
    }
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_lastError = errno;
        m_direct = false;
        return m_lastError;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // When fstat fails, st stays zeroed and S_ISDIR is false, so errno is reported; it is
        // taken before ::close, which could change errno.
        m_lastError = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        m_direct = false;
        return m_lastError;
    }
    // The sequential hint is only for cached reads, since direct reads do not go through the page
    // cache.
    if (!m_direct)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // m_fd is set only after every check, so a failed open leaves the object closed.
    m_fd = fd;
    return 0;
}

void InputFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_direct = false;
}

bool InputFile::fallBackToCache()
{
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0)
        return false;
    m_direct = false;
    posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

std::int64_t InputFile::size()
{
    struct stat st {};
    if (m_fd < 0) {
        m_lastError = EBADF;
        return -1;
    }
    if (fstat(m_fd, &st) != 0) {
        m_lastError = errno;
        return -1;
    }
    return st.st_size;
}

std::int64_t InputFile::readAt(std::uint64_t offset, std::uint8_t* target, std::size_t length)
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return -1;
    }
    // A larger offset would turn negative in the cast to off_t.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        m_lastError = EINVAL;
        return -1;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, target + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Some file systems accept O_DIRECT at open and refuse the reads.
            if (errno == EINVAL && m_direct && fallBackToCache())
                continue;
            m_lastError = errno;
            return -1;
        }
        // End of file: the count so far is returned. Example, cached: length 4096 at offset 10000
        // of a 12000-byte file gives 2000, then 0, so 2000 is returned.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
        // A short direct read ends at the end of the file; asking again would not be aligned.
        if (m_direct && done < length)
            break;
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace zem::engine
