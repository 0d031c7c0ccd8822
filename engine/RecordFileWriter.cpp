#include "engine/RecordFileWriter.h"

#include "engine/SectorSize.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zem::engine {

std::unique_ptr<RecordFileWriter> RecordFileWriter::create(const std::string& path, int& errorCode)
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    bool direct = true;
    int fd = ::open(path.c_str(), kFlags | O_DIRECT, 0644);
    if (fd < 0 && errno == EINVAL) {
        // tmpfs and some other volumes take no direct I/O: the cache it is.
        direct = false;
        fd = ::open(path.c_str(), kFlags, 0644);
    }
    if (fd < 0) {
        errorCode = errno;
        return nullptr;
    }
    errorCode = 0;
    return std::unique_ptr<RecordFileWriter>(new RecordFileWriter(fd, path, sectorSizeOf(fd), direct));
}

RecordFileWriter::RecordFileWriter(int fd, std::string path, unsigned alignment, bool direct)
    : m_fd(fd), m_path(std::move(path)), m_alignment(alignment), m_direct(direct), m_held(alignment)
{
}

RecordFileWriter::~RecordFileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::uint8_t* RecordFileWriter::placeHeldBack(std::uint8_t* area)
{
    if (m_heldLength > 0)
        std::memcpy(area, m_held.data(), m_heldLength);
    return area + m_heldLength;
}

bool RecordFileWriter::write(std::uint8_t* area, std::size_t length)
{
    if (failed() || m_fd < 0)
        return false;
    const std::size_t whole = length / m_alignment * m_alignment;
    m_heldLength = 0;
    if (whole > 0 && !writeAll(area, whole))
        return false;
    m_heldLength = length - whole;
    if (m_heldLength > 0)
        std::memcpy(m_held.data(), area + whole, m_heldLength);
    return true;
}

bool RecordFileWriter::close()
{
    if (m_fd < 0)
        return !failed();
    if (!failed() && m_heldLength > 0) {
        // Less than a unit cannot go directly.
        if (m_direct)
            dropDirect();
        if (writeAll(m_held.data(), m_heldLength))
            m_heldLength = 0;
    }
    // The stream may stop in the middle of a packet: that piece is not a packet, and goes.
    if (!failed() && m_packetSize > 0 && m_written % m_packetSize != 0) {
        const std::uint64_t keep = m_written / m_packetSize * m_packetSize;
        if (::ftruncate(m_fd, static_cast<off_t>(keep)) == 0)
            m_written = keep;
        else
            fail(errno);
    }
    if (!failed() && ::fdatasync(m_fd) != 0)
        fail(errno);
    if (::close(m_fd) != 0 && !failed())
        m_errorCode = errno;
    m_fd = -1;
    return !failed();
}

bool RecordFileWriter::writeAll(const std::uint8_t* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(m_fd, data + done, length - done, static_cast<off_t>(m_written));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            m_written += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A volume that took the direct open may still refuse a direct write, and after a short
        // one the file's end is off the unit grid: the cache takes the rest.
        if (n < 0 && errno == EINVAL && m_direct && dropDirect())
            continue;
        fail(n < 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool RecordFileWriter::dropDirect()
{
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0)
        return false;
    m_direct = false;
    return true;
}

void RecordFileWriter::fail(int errorCode)
{
    m_errorCode = errorCode;
    m_heldLength = 0;
    // What reached the file stays, cut back to whole packets: a packet cut off by the failure
    // would look like data.
    if (m_packetSize > 0) {
        const std::uint64_t keep = m_written / m_packetSize * m_packetSize;
        if (keep != m_written && ::ftruncate(m_fd, static_cast<off_t>(keep)) == 0)
            m_written = keep;
    }
}

} // namespace zem::engine
