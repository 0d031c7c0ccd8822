/*
 * Writes pass-loop blocks to a file descriptor, counting only bytes the kernel accepted, and keeps
 * an errno in m_lastError so open, send and close can report why a copy failed.
 */
#include "zemctl/FileSink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zemctl {

FileSink::~FileSink() { close(); }

int FileSink::open(const std::string& path)
{
    // Reopening closes any previous file first, and the error and byte count start over for the
    // new file.
    close();
    m_lastError = 0;
    m_bytesWritten = 0;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        m_lastError = errno;
    return m_lastError;
}

int FileSink::close()
{
    if (m_fd < 0)
        return 0;
    const int fd = m_fd;
    m_fd = -1;
    // m_fd is cleared before ::close so a failed close is never retried, and an error already
    // recorded by send is kept rather than overwritten.
    if (::close(fd) != 0 && m_lastError == 0)
        m_lastError = errno;
    return m_lastError;
}

bool FileSink::send(std::uint8_t* data, std::size_t length, std::size_t /*headroom*/)
{
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        // A short write continues from done with the remainder; EINTR repeats the same call.
        const ssize_t n = ::write(m_fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
        m_bytesWritten += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace zemctl
