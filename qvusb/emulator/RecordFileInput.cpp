#include "RecordFileInput.h"

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvusb::emu {

namespace {

constexpr std::size_t kReadPackets = 4096; // per read: 752 KiB of 188-byte packets
constexpr std::size_t kSyncRun = 5;       // sync bytes in a row that make a packet size sure
constexpr std::size_t kSearchLength = 64 * 1024;

// The first offset at which kSyncRun sync bytes follow one another at `size`, within the head.
std::optional<std::size_t> syncAt(const std::vector<std::uint8_t>& head, std::size_t size)
{
    for (std::size_t offset = 0; offset < size && offset < head.size(); ++offset) {
        std::size_t run = 0;
        while (run < kSyncRun && offset + run * size < head.size() && head[offset + run * size] == 0x47)
            ++run;
        // A file of fewer packets than the run counts when every one of them is in sync.
        if (run == kSyncRun || (run > 0 && offset + run * size >= head.size()))
            return offset;
    }
    return std::nullopt;
}

std::size_t readAt(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

std::unique_ptr<RecordFileInput> RecordFileInput::open(const std::filesystem::path& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the record source " + path.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the record source " + path.string() + " is not a regular file";
        ::close(fd);
        return nullptr;
    }
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(kSearchLength, static_cast<std::uint64_t>(st.st_size)));
    head.resize(readAt(fd, head.data(), head.size(), 0));
    for (const std::size_t size : {std::size_t{188}, std::size_t{204}}) {
        const std::optional<std::size_t> first = syncAt(head, size);
        if (!first)
            continue;
        const std::uint64_t packets = (static_cast<std::uint64_t>(st.st_size) - *first) / size;
        if (packets == 0)
            continue;
        return std::unique_ptr<RecordFileInput>(new RecordFileInput(fd, size, *first, packets));
    }
    ::close(fd);
    error = "the record source " + path.string() + " holds no transport stream of 188- or 204-byte packets";
    return nullptr;
}

RecordFileInput::RecordFileInput(int fd, std::size_t packetSize, std::uint64_t first, std::uint64_t packets)
    : m_fd(fd), m_packetSize(packetSize), m_first(first), m_packets(packets), m_buffer(kReadPackets * packetSize)
{
}

RecordFileInput::~RecordFileInput()
{
    ::close(m_fd);
}

bool RecordFileInput::refill()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_nextPacket >= m_packets)
            m_nextPacket = 0;
        const std::uint64_t count = std::min<std::uint64_t>(kReadPackets, m_packets - m_nextPacket);
        const std::size_t got = readAt(m_fd, m_buffer.data(), count * m_packetSize, m_first + m_nextPacket * m_packetSize);
        const std::size_t whole = got / m_packetSize;
        if (whole > 0) {
            m_bufferFill = whole * m_packetSize;
            m_bufferRead = 0;
            m_nextPacket += whole;
            if (whole < count) // the file got shorter: its new end is where the loop turns
                m_packets = m_nextPacket;
            return true;
        }
        // Nothing where the file used to go on: start again from its first packet.
        m_packets = std::max<std::uint64_t>(m_nextPacket, 1);
        m_nextPacket = 0;
    }
    return false;
}

void RecordFileInput::nextPacket(std::uint8_t* out)
{
    if (m_bufferRead >= m_bufferFill && !refill()) {
        // A file emptied under the board: the input carries null packets.
        std::memset(out, 0xFF, m_packetSize);
        out[0] = 0x47;
        out[1] = 0x1F;
        out[2] = 0xFF;
        out[3] = 0x10;
        return;
    }
    std::memcpy(out, m_buffer.data() + m_bufferRead, m_packetSize);
    m_bufferRead += m_packetSize;
}

} // namespace qvusb::emu
