#include "engine/PlayFileModel.h"

#include "engine/BlockBuffer.h"
#include "engine/InputFile.h"
#include "engine/SectorSize.h"

#include "streamlens/DecodeStream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace zem::engine {

namespace {

std::uint64_t packetsDecoded(CDecodeStream& decoder)
{
    const CPID_List* pids = decoder.GetPacketDecoder().getPidList();
    return pids ? pids->getTotalPcktCount() : 0;
}

}  // namespace

double PlayFileModel::defaultBitrate(std::uint64_t size)
{
    if (size > 10'485'759)
        return 40'000'000;
    if (size > 1'048'575)
        return 4'000'000;
    return 400'000;
}

void PlayFileModel::setPath(const std::string& path)
{
    m_path = path;
    const auto slash = path.find_last_of('/');
    m_fileNameText = slash == std::string::npos ? path : path.substr(slash + 1);
    m_examined = false;
}

void PlayFileModel::clear()
{
    m_path.clear();
    m_fileNameText.clear();
    resetFigures(StreamFileKind::Dvb);
    m_examined = false;
    m_valid = false;
}

void PlayFileModel::resetFigures(StreamFileKind kind)
{
    m_kind = kind;
    m_examined = true;
    m_valid = false;
    m_errorCode = 0;
    m_size = 0;
    m_packetSize = 0;
    m_beforeFirst = 0;
    m_afterLast = 0;
    m_packetCount = 0;
    m_hasTimeStamp = false;
    m_measuredBitrate = 0;
    m_fileBitrate = 0;
    m_playTimeMs = 0;
    m_streamTimeMs = 0;
    m_loopAllowed = false;
}

bool PlayFileModel::markInvalid(int errorCode)
{
    const StreamFileKind kind = m_kind;
    resetFigures(kind);
    m_errorCode = errorCode != 0 ? errorCode : EIO;
    m_fileBitrate = kFallbackBitrate;
    m_fileBitrateEdit = static_cast<unsigned>(kFallbackBitrate);
    m_outputBitrateEdit = static_cast<unsigned>(kFallbackBitrate);
    return false;
}

void PlayFileModel::computeTimes()
{
    const std::uint64_t edges = m_beforeFirst + m_afterLast;
    const std::uint64_t packetBytes = m_size > edges ? m_size - edges : 0;
    m_packetCount = m_packetSize > 0 ? packetBytes / static_cast<std::uint64_t>(m_packetSize) : 0;
    if (m_fileBitrate > 0) {
        const double packetBits = static_cast<double>(m_packetCount) * m_packetSize * 8.0;
        m_playTimeMs = static_cast<std::int64_t>(packetBits * 1000.0 / m_fileBitrate);
        m_streamTimeMs = static_cast<std::int64_t>(static_cast<double>(packetBytes) * 8.0 * 1000.0 / m_fileBitrate);
    }
}

bool PlayFileModel::examineTransportStream(CDecodeStream& decoder)
{
    resetFigures(StreamFileKind::Dvb);

    InputFile file;
    if (const int error = file.open(m_path))
        return markInvalid(error);
    BlockBuffer buffer(sectorSizeOf(file.fd()));
    if (!buffer.isValid())
        return markInvalid(ENOMEM);
    const long reserve = buffer.reserve();

    decoder.ResetStreamData();
    decoder.ResetListData(1, 1);

    // The decoder keeps the packet size of an earlier stream until it finds a new pattern, and
    // reports the sync offset within the block it locked in; both are only taken when this file
    // locked, and the offset is made a file offset.
    bool locked = false;
    std::uint64_t firstSync = 0;
    std::uint64_t bytesRead = 0;
    for (;;) {
        const std::int64_t n = file.readAt(bytesRead, buffer.blockArea(), buffer.blockCapacity());
        if (n < 0)
            return markInvalid(file.lastError());
        if (n == 0)
            break;
        std::uint8_t* data = buffer.blockArea();
        long length = static_cast<long>(n);
        decoder.InsertStreamData(data, length, reserve);
        if (!locked && packetsDecoded(decoder) > 0) {
            locked = true;
            firstSync = bytesRead + static_cast<std::uint64_t>(std::max(decoder.GetFirstSyncPost(), 0));
        }
        decoder.CopyStreamData(buffer.start(), reserve, buffer.start());
        bytesRead += static_cast<std::uint64_t>(n);
        if (bytesRead > kExamineLimit)
            break;
    }

    const std::int64_t size = file.size();
    if (size < 0)
        return markInvalid(file.lastError());
    m_size = static_cast<std::uint64_t>(size);

    const double measured = decoder.GetBitRate();
    m_measuredBitrate = std::isfinite(measured) && measured > 0 ? measured : 0;
    m_fileBitrate = m_measuredBitrate > 0 ? m_measuredBitrate : defaultBitrate(m_size);
    m_fileBitrateEdit = static_cast<unsigned>(m_fileBitrate);
    m_outputBitrateEdit = std::max(m_outputBitrateEdit, m_fileBitrateEdit);

    if (locked) {
        m_beforeFirst = firstSync;
        m_packetSize = decoder.GetPacketSize();
    }

    // The partial packet at the end. The window is moved forward onto the packet grid of the first
    // sync (at most one packet less than kTailWindow), so that the decoder's quick test looks at
    // packet starts; a window cut anywhere would make its scan find the last whole packet and count
    // it as partial.
    if (m_packetSize > 0 && m_size > m_beforeFirst) {
        const auto packet = static_cast<std::uint64_t>(m_packetSize);
        std::uint64_t windowStart = m_size - std::min(m_size, kTailWindow);
        if (windowStart <= m_beforeFirst)
            windowStart = m_beforeFirst;
        else
            windowStart += (packet - (windowStart - m_beforeFirst) % packet) % packet;
        const std::uint64_t windowLength = m_size - windowStart;
        const std::int64_t n = file.readAt(windowStart, buffer.start(), static_cast<std::size_t>(windowLength));
        if (n < 0)
            return markInvalid(file.lastError());
        if (n > 0) {
            const int tail = decoder.LocateLastPacketInData(buffer.start(), static_cast<long>(n), m_packetSize);
            // −1: no sync near the end at all; S: the scan found the last packet complete.
            m_afterLast = tail > 0 && tail < m_packetSize ? static_cast<std::uint64_t>(tail) : 0;
        }
    }
    m_hasTimeStamp = locked && decoder.GetHasTimeStampInfo() != 0;
    if (m_hasTimeStamp)
        countStampedUnits(decoder.getTransportPacketLength());

    computeTimes();
    decoder.UpdateDisplay(1, 1);
    m_valid = true;
    m_loopAllowed = m_size >= kLoopMinimumSize;
    return true;
}

void PlayFileModel::countStampedUnits(int transportPacketLength)
{
    // The decoder finds the sync bytes; a unit of 192 or 208 bytes is a 188- or 204-byte packet
    // and its 4-byte time stamp, which the recorder writes behind the packet and other stamping
    // tools (M2TS) in front of it. A file whose first sync byte has a stamp's room before it and
    // that does not end on the packet grid has its stamps in front: each unit, the first one
    // included, starts at its stamp, and the last one ends with its packet. A file that ends on the
    // packet grid has them behind, and stays counted from the sync bytes.
    if (transportPacketLength <= 0 || transportPacketLength >= m_packetSize)
        return;
    const auto stamp = static_cast<std::uint64_t>(m_packetSize - transportPacketLength);
    if (m_beforeFirst < stamp || m_afterLast == 0)
        return;
    m_beforeFirst -= stamp;
    m_afterLast = (m_afterLast + stamp) % static_cast<std::uint64_t>(m_packetSize);
}

std::int64_t PlayFileModel::streamTimeAtEditsMs() const
{
    double bits = 0;
    double bitrate = 0;
    switch (m_kind) {
    case StreamFileKind::Dvb:
        bits = static_cast<double>(m_packetCount) * m_packetSize * 8.0;
        bitrate = m_fileBitrateEdit;
        break;
    case StreamFileKind::Smpte:
        bits = static_cast<double>(m_size) * 8.0;
        bitrate = kSmpteBitrate;
        break;
    case StreamFileKind::Raw:
        bits = static_cast<double>(m_size) * 8.0;
        bitrate = m_outputBitrateEdit;
        break;
    case StreamFileKind::HwTestPackets:
        return 0;
    }
    if (bitrate <= 0)
        return kNoStreamTime;
    return static_cast<std::int64_t>(bits * 1000.0 / bitrate);
}

bool PlayFileModel::examineRawFile(StreamFileKind kind)
{
    resetFigures(kind);

    InputFile file;
    if (const int error = file.open(m_path))
        return markInvalid(error);
    const std::int64_t size = file.size();
    if (size < 0)
        return markInvalid(file.lastError());
    m_size = static_cast<std::uint64_t>(size);

    if (kind == StreamFileKind::Smpte) {
        if (m_fileBitrateEdit != 0)
            m_playTimeMs = static_cast<std::int64_t>(static_cast<double>(m_size) * 8.0 * 1000.0 / kSmpteBitrate);
    } else if (m_outputBitrateEdit != 0) {
        m_playTimeMs = static_cast<std::int64_t>(m_size * 8 * 1000 / m_outputBitrateEdit);
    }

    m_valid = true;
    m_loopAllowed = m_size >= kLoopMinimumSize;
    return true;
}

}  // namespace zem::engine
