#include "PlaySink.h"

#include "ByteClock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qvusb::emu {

namespace {

// The output file is written in pieces of about this size, and at play off.
constexpr std::size_t kWriteChunk = 1u << 20;

} // namespace

PlayOutputFormat PlayOutputFormat::fromPlayControl(std::uint32_t word)
{
    PlayOutputFormat format;
    if (word & kPackets204)
        format.packetSize = 204;
    else if (word & kAppend16)
        format.appended = 16;
    format.remux = (word & kRemux) != 0;
    return format;
}

PlaySink::PlaySink(std::size_t fifoSize, std::filesystem::path outputPath) : m_fifoSize(fifoSize)
{
    if (outputPath.empty())
        return;
    m_outputFd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_outputFd < 0) {
        m_outputError = errno;
        return;
    }
    m_fifo.resize(fifoSize);
    m_pending.reserve(kWriteChunk + 2 * 256);
}

PlaySink::~PlaySink()
{
    flushOutput();
    if (m_outputFd >= 0)
        ::close(m_outputFd);
}

void PlaySink::stop()
{
    m_playing = false;
    flushOutput();
}

bool PlaySink::accept(const std::uint8_t* data, std::size_t length)
{
    if (m_level + length > m_fifoSize)
        return false;
    if (watching() && length > 0) {
        // The FIFO copy is a ring of the FIFO's size; the level says where its data ends.
        std::size_t write = (m_fifoRead + m_level) % m_fifoSize;
        std::size_t done = 0;
        while (done < length) {
            const std::size_t piece = std::min(length - done, m_fifoSize - write);
            std::memcpy(m_fifo.data() + write, data + done, piece);
            done += piece;
            write = (write + piece) % m_fifoSize;
        }
    }
    m_level += length;
    m_received += length;
    return true;
}

bool PlaySink::step(std::chrono::nanoseconds step, std::uint32_t bitrate, std::uint32_t streamBitrate, bool running,
                    const PlayOutputFormat& format)
{
    if (format.packetSize != m_carryPacketSize || format.appended != m_carryAppended) {
        m_drainCarry = 0;
        m_idleCarry = 0;
        m_streamCredit = 0;
        m_slotDone = 0;
        m_slotData = 0;
        m_slotCarriesData = false;
        m_carryPacketSize = format.packetSize;
        m_carryAppended = format.appended;
    }
    // The FIFO gives packetSize bytes to every slot of the output.
    const auto fifoBytesIn = [&](std::uint64_t& carry) {
        return format.appended == 0 ? bytesIn(step, bitrate, carry)
                                    : bytesIn(step, bitrate, carry, format.packetSize, format.slotSize());
    };
    if (!running) {
        if (watching()) {
            m_nullCredit += fifoBytesIn(m_idleCarry);
            putNullPackets(format);
        }
        return false;
    }
    if (format.remux)
        return stepRemux(fifoBytesIn(m_drainCarry), streamBitrate, bitrate, format);
    const std::uint64_t due = fifoBytesIn(m_drainCarry);
    const bool underflow = due > m_level;
    const std::uint64_t drained = std::min(due, m_level);
    if (watching()) {
        drainData(drained, format);
        m_nullCredit += due - drained;
        putNullPackets(format);
    }
    m_level -= drained;
    m_drained += drained;
    m_packetFill = static_cast<std::size_t>((m_packetFill + drained) % format.packetSize);
    return underflow;
}

bool PlaySink::stepRemux(std::uint64_t outputBytes, std::uint32_t streamBitrate, std::uint32_t bitrate,
                         const PlayOutputFormat& format)
{
    // A slot lasts packetSize FIFO bytes of output time; the stream gains streamBitrate × slotSize
    // per slot and spends bitrate × packetSize per packet, which is its share of the slots:
    // 5 Mbit/s in 40 Mbit/s out is one slot in eight.
    const std::uint64_t perSlot = std::uint64_t{streamBitrate} * format.slotSize();
    const std::uint64_t perPacket = std::uint64_t{bitrate} * format.packetSize;
    bool underflow = false;
    while (outputBytes > 0) {
        if (m_slotDone == 0) {
            m_slotData = 0;
            m_streamCredit += perSlot;
            if (m_streamCredit >= perPacket) {
                const std::size_t rest = format.packetSize - m_packetFill;
                if (m_level >= rest) {
                    m_slotData = rest;
                    // A stream faster than the output gets one packet per slot, no more.
                    m_streamCredit = std::min(m_streamCredit - perPacket, perPacket);
                } else {
                    // One packet stays due however long the FIFO stays short: the stream does not
                    // catch up in a burst once data comes.
                    underflow = true;
                    m_streamCredit = perPacket;
                }
            }
            m_slotCarriesData = m_slotData > 0;
        }
        // The packet leaves the FIFO while its slot goes out, so the level falls at the stream's
        // rate and not a packet at a time.
        const std::uint64_t take = std::min<std::uint64_t>(outputBytes, format.packetSize - m_slotDone);
        const std::uint64_t drained = std::min<std::uint64_t>(take, m_slotData);
        if (drained > 0) {
            if (watching())
                drainData(drained, format);
            m_level -= drained;
            m_drained += drained;
            m_slotData -= static_cast<std::size_t>(drained);
            m_packetFill = static_cast<std::size_t>((m_packetFill + drained) % format.packetSize);
        }
        m_slotDone += static_cast<std::size_t>(take);
        outputBytes -= take;
        if (m_slotDone == format.packetSize) {
            if (!m_slotCarriesData && watching())
                putNullSlot(format);
            m_slotDone = 0;
        }
    }
    return underflow;
}

void PlaySink::drainData(std::uint64_t count, const PlayOutputFormat& format)
{
    while (count > 0) {
        const std::size_t want = format.packetSize - std::min(m_packet.size(), format.packetSize);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>({count, want, m_fifoSize - m_fifoRead}));
        m_packet.insert(m_packet.end(), m_fifo.begin() + static_cast<std::ptrdiff_t>(m_fifoRead),
                        m_fifo.begin() + static_cast<std::ptrdiff_t>(m_fifoRead + piece));
        m_fifoRead = (m_fifoRead + piece) % m_fifoSize;
        count -= piece;
        if (m_packet.size() >= format.packetSize) {
            putSlot(m_packet.data(), format);
            m_packet.clear();
        }
    }
}

void PlaySink::putNullPackets(const PlayOutputFormat& format)
{
    while (m_nullCredit >= format.packetSize) {
        putNullSlot(format);
        m_nullCredit -= format.packetSize;
    }
}

void PlaySink::putNullSlot(const PlayOutputFormat& format)
{
    const std::uint8_t null[256] = {0x47, 0x1F, 0xFF, 0x10};
    putSlot(null, format);
}

void PlaySink::putSlot(const std::uint8_t* packet, const PlayOutputFormat& format)
{
    static constexpr std::uint8_t kAppendedBytes[16] = {};
    writeOut(packet, format.packetSize);
    if (format.appended > 0)
        writeOut(kAppendedBytes, std::min(format.appended, sizeof(kAppendedBytes)));
}

void PlaySink::writeOut(const std::uint8_t* data, std::size_t length)
{
    if (m_outputError != 0)
        return;
    m_pending.insert(m_pending.end(), data, data + length);
    if (m_pending.size() >= kWriteChunk)
        flushOutput();
}

void PlaySink::flushOutput()
{
    if (!watching() || m_outputError != 0 || m_pending.empty())
        return;
    std::size_t done = 0;
    while (done < m_pending.size()) {
        const ssize_t n = ::write(m_outputFd, m_pending.data() + done, m_pending.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_outputError = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    m_pending.clear();
}

void PlaySink::emptyFifo()
{
    m_level = 0;
    m_fifoRead = 0;
    m_packet.clear();
    m_packetFill = 0;
    m_streamCredit = 0;
    // A slot whose packet was dropped goes out as a null packet.
    m_slotData = 0;
    m_slotCarriesData = false;
}

void PlaySink::reset()
{
    m_playing = false;
    emptyFifo();
    m_drainCarry = 0;
    m_idleCarry = 0;
    m_nullCredit = 0;
    m_slotDone = 0;
    flushOutput();
}

} // namespace qvusb::emu
