#include "engine/TimeStampFileConverter.h"

#include <qvusb/UniqueFd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zem::engine {

namespace {

constexpr std::uint8_t kSync = 0x47;
// Sync bytes a layout needs in a row: at the unit and the three that follow it.
constexpr int kSyncsInARow = 4;

struct Layout {
    int unitSize;
    int payloadSize;
    bool timeStamped;
};

// In the order of the test; when several match at one offset, the last wins.
constexpr Layout kLayouts[] = {{188, 188, false}, {192, 188, true}, {204, 204, false}, {208, 204, true}};

// Sync bytes at i, i + unit, ... for count units; a position past length counts as no sync.
bool syncsAt(const std::uint8_t* data, std::size_t length, std::size_t i, std::size_t unit, int count)
{
    for (int k = 0; k < count; ++k) {
        const std::size_t at = i + static_cast<std::size_t>(k) * unit;
        if (at >= length || data[at] != kSync)
            return false;
    }
    return true;
}

// Renames from to to, refusing (EEXIST) when to exists: rename() would silently replace it.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems that do not know the flag: a hard link refuses an existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// Reads all it can up to length; fewer bytes only at the end of the file. -1 with errno on failure.
ssize_t readFully(int fd, std::uint8_t* target, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, target + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// 0, or the errno of the write that failed.
int writeFully(int fd, const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}


// The old file seen through one block: the valid bytes [pos, end) of the buffer, refilled from the
// file with what is left moved to the front.
class BlockWindow {
public:
    BlockWindow(int fd, std::atomic<std::uint64_t>& bytesRead)
        : m_fd(fd), m_bytesRead(bytesRead), m_buffer(TimeStampFileConverter::kBlockSize)
    {
    }

    // Keeps [pos, end), reads behind it; false with errno set when the read failed.
    bool refill()
    {
        const std::size_t kept = m_end - m_pos;
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, kept);
        m_pos = 0;
        m_end = kept;
        const ssize_t n = readFully(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (n < 0)
            return false;
        if (n == 0)
            m_atEnd = true;
        m_end += static_cast<std::size_t>(n);
        m_bytesRead.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        return true;
    }

    // Drops everything and reads the next block.
    bool readNextBlock()
    {
        m_pos = m_end;
        return refill();
    }

    const std::uint8_t* data() const { return m_buffer.data(); }
    std::size_t pos() const { return m_pos; }
    std::size_t end() const { return m_end; }
    std::size_t available() const { return m_end - m_pos; }
    bool atEnd() const { return m_atEnd; }
    void setPos(std::size_t pos) { m_pos = pos; }

private:
    int m_fd;
    std::atomic<std::uint64_t>& m_bytesRead;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_atEnd = false;
};

// The packets of the new file, written a block at a time.
class PacketWriter {
public:
    explicit PacketWriter(int fd) : m_fd(fd) { m_buffer.reserve(TimeStampFileConverter::kBlockSize); }

    int append(const std::uint8_t* packet, std::size_t length)
    {
        if (m_buffer.size() + length > m_buffer.capacity())
            if (const int error = flush())
                return error;
        m_buffer.insert(m_buffer.end(), packet, packet + length);
        return 0;
    }

    int flush()
    {
        const int error = writeFully(m_fd, m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return error;
    }

private:
    int m_fd;
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace

UnitLayout TimeStampFileConverter::detectUnits(const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] != kSync)
            continue;
        UnitLayout match;
        for (const Layout& layout : kLayouts) {
            if (syncsAt(data, length, i, static_cast<std::size_t>(layout.unitSize), kSyncsInARow))
                match = UnitLayout{layout.unitSize, layout.payloadSize, layout.timeStamped, i};
        }
        if (match.found())
            return match;
    }
    return {};
}

UnitLayout TimeStampFileConverter::detectFile(const std::string& path, int& error)
{
    error = 0;
    qvusb::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        error = errno;
        return {};
    }
    std::vector<std::uint8_t> block(kBlockSize);
    for (;;) {
        const ssize_t n = readFully(file.get(), block.data(), block.size());
        if (n < 0) {
            error = errno;
            return {};
        }
        if (n == 0)
            return {};
        const UnitLayout layout = detectUnits(block.data(), static_cast<std::size_t>(n));
        if (layout.found())
            return layout;
    }
}

TimeStampFileConverter::Result TimeStampFileConverter::fail(int errorCode)
{
    m_errorCode = errorCode != 0 ? errorCode : EIO;
    return Result::Failed;
}

TimeStampFileConverter::Result TimeStampFileConverter::convert(const std::string& path)
{
    m_bytesRead = 0;
    m_fileSize = 0;
    m_resyncs = 0;
    m_errorCode = 0;
    m_restored = true;

    int error = 0;
    const UnitLayout layout = detectFile(path, error);
    if (error != 0)
        return fail(error);
    if (!layout.timeStamped)
        return Result::NotTimeStamped;

    struct stat original {};
    if (::stat(path.c_str(), &original) != 0)
        return fail(errno);
    m_fileSize = static_cast<std::uint64_t>(original.st_size);

    const std::string backup = backupPathOf(path);
    if (const int renameError = renameNoReplace(path, backup))
        return renameError == EEXIST ? Result::BackupExists : fail(renameError);

    // From here on the old file is the backup: every way out either keeps a complete new file or
    // puts the backup back under the file's name.
    qvusb::UniqueFd output;
    const auto restore = [&](int cause) {
        struct stat written {};
        // Only the file this conversion created is removed, never one that took its name since.
        if (output.valid() && ::fstat(output.get(), &written) == 0) {
            struct stat named {};
            if (::stat(path.c_str(), &named) == 0 && named.st_ino == written.st_ino && named.st_dev == written.st_dev)
                ::unlink(path.c_str());
        }
        output.close();
        m_restored = renameNoReplace(backup, path) == 0;
        return fail(cause);
    };

    qvusb::UniqueFd input(::open(backup.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.valid())
        return restore(errno);
    ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    output.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, original.st_mode & 07777));
    if (!output.valid())
        return restore(errno);

    if (!copyUnits(input.get(), output.get(), layout))
        return restore(m_errorCode);
    if (const int closeError = output.close())
        return restore(closeError);
    return Result::Converted;
}

bool TimeStampFileConverter::copyUnits(int inputFd, int outputFd, const UnitLayout& detected)
{
    BlockWindow window(inputFd, m_bytesRead);
    PacketWriter writer(outputFd);
    const auto failed = [this](int error) {
        m_errorCode = error != 0 ? error : EIO;
        return false;
    };

    // The first unit, found block by block as the file's layout was.
    UnitLayout layout;
    while (!layout.found()) {
        if (!window.readNextBlock())
            return failed(errno);
        if (window.available() == 0)
            return failed(EIO); // the file shrank since it was examined
        layout = detectUnits(window.data(), window.end());
    }
    if (layout.unitSize != detected.unitSize)
        return failed(EIO);
    window.setPos(layout.offset);

    const auto unit = static_cast<std::size_t>(layout.unitSize);
    const auto payload = static_cast<std::size_t>(layout.payloadSize);
    bool searching = false;
    for (;;) {
        if (searching) {
            // The next position with four units in a row; at the end of the file, one whole unit
            // whose following sync bytes, as far as there are any, are in place.
            const std::uint8_t* data = window.data();
            std::size_t found = window.end();
            for (std::size_t p = window.pos(); p < window.end(); ++p) {
                if (syncsAt(data, window.end(), p, unit, kSyncsInARow)) {
                    found = p;
                    break;
                }
                if (window.atEnd() && p + unit <= window.end()) {
                    const int following = static_cast<int>((window.end() - p - 1) / unit) + 1;
                    if (syncsAt(data, window.end(), p, unit, std::min(following, kSyncsInARow))) {
                        found = p;
                        break;
                    }
                }
            }
            if (found < window.end()) {
                window.setPos(found);
                searching = false;
            } else if (window.atEnd()) {
                break;
            } else {
                // Keep the bytes that could not be tested yet and search on in the next block.
                window.setPos(std::max(window.pos(), window.end() - std::min(window.end(), 3 * unit)));
                if (!window.refill())
                    return failed(errno);
                continue;
            }
        }
        while (window.available() >= unit) {
            const std::uint8_t* at = window.data() + window.pos();
            if (*at != kSync) {
                m_resyncs.fetch_add(1, std::memory_order_relaxed);
                window.setPos(window.pos() + 1);
                searching = true;
                break;
            }
            if (const int error = writer.append(at, payload))
                return failed(error);
            window.setPos(window.pos() + unit);
        }
        if (searching)
            continue;
        // Less than a unit left: a partial unit at the end of the file is not written.
        if (window.atEnd())
            break;
        if (!window.refill())
            return failed(errno);
    }
    if (const int error = writer.flush())
        return failed(error);
    return true;
}

}  // namespace zem::engine
