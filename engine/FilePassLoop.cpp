#include "engine/FilePassLoop.h"

#include "engine/SectorSize.h"

#include "streamlens/DecodeStream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace zem::engine {

namespace {
constexpr auto kPausePoll = std::chrono::milliseconds(10);
}

FilePassLoop::FilePassLoop(CDecodeStream& decoder, PassSink& sink) : m_decoder(&decoder), m_sink(sink) {}

FilePassLoop::FilePassLoop(PassSink& sink) : m_decoder(nullptr), m_sink(sink) {}

void FilePassLoop::applyPlayStart(CDecodeStream& decoder, const PassSettings& settings)
{
    // A new PID list starts with every restamp switch off, so the switches follow it.
    decoder.ResetListData(0, 1);
    decoder.SetRestampBitrate(settings.restampBitrate);
    decoder.EnablePCRRestamp(settings.pcrRestamp ? 1 : 0);
    decoder.EnablePTSDTSRestamp(settings.ptsDtsRestamp ? 1 : 0);
    decoder.EnableTOTTDTRestamp(settings.totTdtRestamp ? 1 : 0);
    decoder.SetTimeMode(settings.timeMode);
    decoder.SetTimeOffset(settings.timeOffset);
    decoder.EnableContRestamp(settings.continuityRestamp ? 1 : 0);
    decoder.SetErrorInsertion(settings.errorMode, settings.errorDistance, settings.errorCount);
    decoder.EnableErrorInserion(settings.errorInsertion ? 1 : 0);
}

int FilePassLoop::open(const std::string& path, std::uint64_t begin, std::uint64_t end, InputFile::Access access)
{
    m_running = false;
    m_buffer.reset();
    if (const int error = m_file.open(path, access))
        return error;
    const std::int64_t size = m_file.size();
    if (size < 0)
        return m_file.lastError();
    m_sectorSize = sectorSizeOf(m_file.fd());
    m_buffer = std::make_unique<BlockBuffer>(m_sectorSize);
    if (!m_buffer->isValid()) {
        m_buffer.reset();
        return ENOMEM;
    }
    m_sectorSize = m_buffer->sectorSize();
    m_end = std::min(end, static_cast<std::uint64_t>(size));
    m_begin = std::min(begin, m_end);
    m_current = m_begin;
    m_bytesSent = 0;
    m_passes = 0;
    m_restartOffset = m_begin;
    m_restartPending = true;
    m_running = true;
    if (m_decoder)
        m_changes.open();
    return 0;
}

bool FilePassLoop::changeDecoder(DecoderChange change)
{
    return m_changes.push(std::move(change));
}

void FilePassLoop::seek(std::uint64_t offset)
{
    m_restartOffset = offset;
    m_restartPending = true;
}

std::uint64_t FilePassLoop::restartOffsetFor(std::uint64_t offset) const
{
    if (m_sectorSize != 0)
        offset -= offset % m_sectorSize;
    return std::clamp(offset, m_begin, m_end);
}

std::uint64_t FilePassLoop::restart()
{
    const std::uint64_t offset = restartOffsetFor(m_restartOffset);
    m_current = offset;
    m_bytesSent = offset - m_begin;

    if (m_decoder) {
        m_decoder->ResetStreamData();
        m_decoder->ResetPCRRestamp();
        m_decoder->ResetPTSDTSRestamp(static_cast<std::int64_t>(offset - m_begin));
        m_decoder->ResetFirstPCR();
    }
    m_sink.restarted(offset);
    return offset;
}

FilePassLoop::Result FilePassLoop::run()
{
    Result result;
    if (!m_file.isOpen() || !m_buffer) {
        m_running = false;
        return result;
    }
    const long reserve = m_buffer->reserve();
    End end = End::EndOfRange;
    // Bytes read since the pass began (at the last wrap or restart), and where it began: a range
    // that gives nothing would otherwise wrap forever.
    std::uint64_t passBytes = 0;
    std::uint64_t passBegin = m_begin;

    if (m_decoder)
        m_decoder->ResetStreamData();
    for (;;) {
        while (m_paused && m_running)
            std::this_thread::sleep_for(kPausePoll);

        if (m_restartPending.exchange(false)) {
            passBegin = restart();
            passBytes = 0;
        }
        m_changes.apply(m_decoder, m_current - m_begin);

        std::int64_t n = 0;
        // Bytes read along before the position: only the first read after a restart or a wrap
        // starts between sector boundaries, and the decoder holds no partial packet then.
        std::uint64_t lead = 0;
        const std::uint64_t current = m_current;
        if (m_running && current < m_end) {
            lead = current % m_sectorSize;
            const std::uint64_t from = current - lead;
            const std::uint64_t toEnd = m_end - from;
            const std::uint64_t whole = (toEnd + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer->blockCapacity(), whole));
            const std::int64_t got = m_file.readAt(from, m_buffer->blockArea(), want);
            if (got < 0) {
                // Taking a failed read as the range end would loop over what was readable, or spin.
                result.errorCode = m_file.lastError();
                end = End::ReadError;
                m_running = false;
            } else if (static_cast<std::uint64_t>(got) < std::min<std::uint64_t>(want, toEnd)) {
                // The file ends before the range does: someone cut it short. Wrapping there would
                // play a different range from the one asked for, or spin on nothing.
                end = End::FileShrank;
                m_running = false;
            } else {
                const std::uint64_t inRange = std::min(static_cast<std::uint64_t>(got), toEnd);
                n = inRange > lead ? static_cast<std::int64_t>(inRange - lead) : 0;
            }
        }

        if (n > 0) {
            m_current = current + static_cast<std::uint64_t>(n);
            passBytes += static_cast<std::uint64_t>(n);
            std::uint8_t* data = m_buffer->blockArea() + lead;
            long length = static_cast<long>(n);
            if (m_decoder)
                m_decoder->InsertStreamData(data, length, reserve + static_cast<long>(lead));
            if (length > 0) {
                const auto headroom = static_cast<std::size_t>(data - m_buffer->start());
                if (!m_sink.send(data, static_cast<std::size_t>(length), headroom)) {
                    end = End::SinkRefused;
                    m_running = false;
                }
                m_bytesSent += static_cast<std::uint64_t>(length);
            }
            if (m_decoder)
                m_decoder->CopyStreamData(m_buffer->start(), reserve, m_buffer->start());
            if (m_running)
                continue;
        }

        // The range end, a stop or a failure: back to the range start. The decoder drops the partial
        // packet it holds and its restamping steps over the wrap.
        m_current = m_begin;
        if (m_decoder) {
            m_decoder->ResetStreamData();
            m_decoder->SetLoop();
        }
        if (!m_running) {
            if (end == End::EndOfRange)
                end = End::Stopped;
            break;
        }
        // A pass that began at the range end (a start or seek to the end of the range) had nothing
        // to play: a looped play goes on from the range start, and no pass was made.
        if (passBytes == 0 && passBegin == m_end && m_end > m_begin && m_loop) {
            passBegin = m_begin;
            continue;
        }
        ++m_passes;
        const std::uint64_t limit = m_passLimit;
        if (!m_loop || passBytes == 0) {
            end = End::EndOfRange;
            break;
        }
        if (limit != 0 && m_passes >= limit) {
            end = End::PassLimit;
            break;
        }
        passBytes = 0;
        passBegin = m_begin;
        m_sink.wrapped(m_passes);
    }

    m_running = false;
    // A change handed over while the last block went out is still made: the decoder stays the
    // front's, with its settings as the front last set them.
    m_changes.apply(m_decoder, m_current - m_begin, true);
    m_sink.finished();
    result.end = end;
    result.passes = m_passes;
    result.bytesSent = m_bytesSent;
    return result;
}

PlaySource::Outcome FilePassLoop::play()
{
    const Result result = run();
    switch (result.end) {
    case End::EndOfRange:
    case End::PassLimit:
        return {PlaySource::End::EndOfData, 0};
    case End::Stopped:
        return {PlaySource::End::Stopped, 0};
    case End::ReadError:
        return {PlaySource::End::ReadFailed, result.errorCode};
    case End::FileShrank:
        return {PlaySource::End::DataShrank, 0};
    case End::NotOpen:
        return {PlaySource::End::ReadFailed, EBADF};
    case End::SinkRefused:
        break;
    }
    return {PlaySource::End::SinkRefused, 0};
}

}  // namespace zem::engine
