/*
 * Runs one capture at a time: the control thread's start calls set up the buffer, the optional
 * file writer and the board reference, then launch threadMain. threadMain reads blocks from the
 * driver and passes each one to the file, the forwarders and the decoder. Every stop path goes
 * through finishThread. It joins the thread, collects the thread's end cause and error from
 * atomics into m_lastEnd and m_lastError, and gives the board back. m_running tells the loop to go
 * on, m_writing gates file writes block by block, and m_threadDone with m_stopAsked separate a
 * thread that ended by itself from one that was stopped.
 */
#include "engine/RecordThread.h"

#include "engine/BlockBuffer.h"
#include "engine/RecordFileName.h"
#include "engine/RecordFileWriter.h"
#include "engine/RecordRegisters.h"
#include "engine/SectorSize.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"

#include "streamlens/DecodeStream.h"

#include <array>
#include <cstring>

namespace zem::engine {

namespace {

// Room for the partial packet the decoder carries from one block into the next.
constexpr std::size_t kTailRoom = 256;

} // namespace

const char* CRecordThread::kStartRefusedText = "ZEMStation can not start the recording on this device.\nPlease reset "
                                               "the device and try again.\nIf the problem persists, please contact us.";
const char* CRecordThread::kNotHighSpeedText =
    "The device is not connected to a HIGH speed USB port.\nRecord/Monitor will not work properly!!";
const char* CRecordThread::kFileNotOpenedText = "File could not be opened.\nIt may be in use by another program.";

CRecordThread::CRecordThread(Forwarders forwarders, RecordTiming timing) : m_forwarders(forwarders), m_timing(timing)
{
}

CRecordThread::~CRecordThread()
{
    // The thread captures this, so it is joined here before any member it uses goes away.
    stopThread();
}

bool CRecordThread::startCapture(CQVBoard& board, const std::string& /*path*/)
{
    // A running capture is left as it is; the path is not used here.
    if (m_running)
        return true;
    // A thread that ended by itself is collected before the next one starts.
    if (m_board)
        finishThread();
    m_message.clear();
    m_warning.clear();
    // On refusal the writer that startFile may have opened is closed and dropped, so no file stays
    // open.
    if (!board.StartRecording()) {
        m_message = kStartRefusedText;
        if (m_writer) {
            m_writer->close();
            m_writer.reset();
        }
        return false;
    }
    // A Recording state set by startFile is kept; only idle becomes monitoring.
    if (m_state == RecordState::Idle)
        m_state = RecordState::Monitoring;
    if (!board.IsUsbDeviceHighSpeed())
        m_warning = kNotHighSpeedText;
    setCaptureRunning(board, true);
    if (m_analyzerOn && m_decoder)
        m_decoder->ResetListData(1, 1);
    // The buffer is aligned for the file's volume; a monitor writes nothing and takes the default.
    m_buffer = std::make_unique<BlockBuffer>(m_writer ? m_writer->alignment() : kDefaultSectorSize);
    m_forwarders.forViewerAndAnalyzer([](StreamForwarder& f) { f.start(); });

    // This reference is released by ReleaseBoard in finishThread.
    board.AddRef();
    m_board = &board;
    m_bytesReceived = 0;
    m_threadEnd = RecordEnd::None;
    m_threadError = 0;
    m_lastEnd = RecordEnd::None;
    m_lastError = 0;
    m_stopAsked = false;
    m_threadDone = false;
    // m_running is set last before the launch, so the loop's first check sees true.
    m_running = true;
    m_thread = std::thread([this] { threadMain(); });
    return true;
}

bool CRecordThread::startFile(CQVBoard& board, const std::string& path, int index)
{
    // A file is refused only while a thread is actually writing. A writing flag left by a thread
    // that ended by itself does not block a new file.
    if (m_writing && m_running)
        return false;
    // The file starts with the stream where the front reset the FIFO, not in the middle of it.
    if (m_board)
        stopCapture(board);
    const std::string name = loopFileName(path, index);
    int error = 0;
    std::unique_ptr<RecordFileWriter> writer = RecordFileWriter::create(name, error);
    if (!writer) {
        m_message = kFileNotOpenedText;
        m_lastError = error;
        return false;
    }
    // The packet size in effect now goes to this writer; later setPacketSize calls reach only the
    // next file.
    writer->setPacketSize(m_packetSize);
    m_writer = std::move(writer);
    m_currentFile = name;
    m_bytesWritten = 0;
    m_state = RecordState::Recording;
    m_writing = true;
    // startCapture already closed the writer on refusal; here only the state and the writing flag
    // are undone.
    if (!startCapture(board, path)) {
        m_writing = false;
        m_state = RecordState::Idle;
        return false;
    }
    return true;
}

bool CRecordThread::stopFile(CQVBoard& board)
{
    // The exchange stops the thread's writes from its next block on and tells whether a file was
    // being written.
    const bool wasWriting = m_writing.exchange(false);
    if (m_state == RecordState::Recording || m_board)
        stopCapture(board);
    // m_lastEnd was filled by finishThread inside stopCapture. The result is false only when a
    // file was written and its thread ended with WriteFailed.
    return !wasWriting || m_lastEnd != RecordEnd::WriteFailed;
}

bool CRecordThread::stopCapture(CQVBoard& board)
{
    const bool hadThread = m_board != nullptr;
    if (hadThread)
        finishThread();
    // The capture bit is cleared only after the thread has been joined.
    setCaptureRunning(board, false);
    m_state = RecordState::Idle;
    m_writing = false;
    return true;
}

bool CRecordThread::stopThread()
{
    if (m_board)
        finishThread();
    m_writing = false;
    return true;
}

bool CRecordThread::nextLoopFile(CQVBoard& board, const std::string& path, int index, std::chrono::milliseconds hold)
{
    // A file that failed to write or close ends the loop here, with no next file.
    if (!stopFile(board))
        return false;
    // The strobe between the stop and the start makes the next file begin on a packet boundary.
    recordFifoResetStrobe(board, hold);
    return startFile(board, path, index);
}

void CRecordThread::finishThread()
{
    // m_stopAsked is set only if the thread has not ended yet, so threadEnded() stays false during
    // a requested stop.
    m_stopAsked = !m_threadDone;
    // The loop sees this at its next check, after at most one pause and one read.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    m_forwarders.forViewerAndAnalyzer([](StreamForwarder& f) { f.stop(); });
    // The thread has already closed the writer; this only frees it after the join.
    m_writer.reset();
    m_buffer.reset();
    const RecordEnd end = m_threadEnd;
    // A thread that left the loop without an end cause was stopped.
    m_lastEnd = end == RecordEnd::None ? RecordEnd::Stopped : end;
    m_lastError = m_threadError;
    CQvBoardManager::Instance()->ReleaseBoard(m_board);
    m_board = nullptr;
    // Both flags are reset so the next capture starts with threadEnded() false.
    m_stopAsked = false;
    m_threadDone = false;
}

void CRecordThread::threadMain()
{
    raiseStreamingThread("zem-record");
    CQVBoard& board = *m_board;
    BlockBuffer& buffer = *m_buffer;
    RecordFileWriter* writer = m_writer.get();
    // Whether the analyzer is on is read once, at the thread's start.
    CDecodeStream* decoder = m_analyzerOn ? m_decoder : nullptr;
    std::uint8_t* const area = buffer.blockArea();
    std::array<std::uint8_t, kTailRoom> tail{};
    long tailLength = 0;
    RecordEnd end = RecordEnd::None;
    int error = 0;

    if (decoder)
        decoder->ResetStreamData();
    std::chrono::milliseconds pause = m_timing.turn;
    while (m_running) {
        std::this_thread::sleep_for(pause);
        // The bytes the file holds back from the last block go first, so that the write starts on
        // a unit boundary; the new block follows them.
        std::uint8_t* const block = writer ? writer->placeHeldBack(area) : area;
        std::uint32_t length = 0;
        // A failed read ends the capture as DeviceGone.
        if (!board.GetRecordPacketDirect(block, kBlockLength, &length)) {
            end = RecordEnd::DeviceGone;
            break;
        }
        // For example, a read of 300,000 bytes is below kShortRead (524,288), so the next pause is
        // shortReadTurn.
        pause = length < kShortRead ? m_timing.shortReadTurn : m_timing.turn;
        if (length == 0)
            continue;
        m_bytesReceived += length;
        // m_writing is checked at each block, so stopFile's exchange stops the writes without
        // stopping the reads.
        if (writer && m_writing) {
            // The write starts at the area, covering the held-back bytes plus the new block. For
            // example, 100 held-back bytes and a 65,536-byte read give 65,636 bytes.
            const bool written = writer->write(area, static_cast<std::size_t>(block - area) + length);
            m_bytesWritten = writer->bytesWritten();
            if (!written) {
                end = RecordEnd::WriteFailed;
                error = writer->errorCode();
                break;
            }
        }
        // Headroom is the room in front of the block inside the buffer, which the forwarders and
        // the decoder may use.
        const auto headroom = static_cast<std::size_t>(block - buffer.start());
        // The forwarders get the block before the decoder overwrites the bytes in front of it with
        // its partial packet.
        for (StreamForwarder* forwarder : {m_forwarders.viewer, m_forwarders.analyzer, m_forwarders.sender})
            if (forwarder)
                forwarder->data(block, length, headroom);
        if (decoder) {
            // The decoder's partial packet goes right in front of the block, where the file's
            // held-back bytes were.
            std::memcpy(block - tailLength, tail.data(), static_cast<std::size_t>(tailLength));
            std::uint8_t* data = block;
            long dataLength = static_cast<long>(length);
            tailLength = 0;
            // A partial packet is kept only when InsertStreamData reports one; otherwise the next
            // block starts with none.
            if (decoder->InsertStreamData(data, dataLength, static_cast<long>(headroom)))
                tailLength = decoder->CopyRemaningStreamDataToBuffer(data, dataLength, tail.data(),
                                                                      static_cast<long>(tail.size()));
            // The exchange clears the request, so each request refreshes the trees once.
            if (m_displayRefresh.exchange(false))
                decoder->UpdateDisplay(1, 1);
        }
    }
    // Recording is stopped on every way out of the loop, whether by stop, read failure or write
    // failure.
    board.StopRecording();
    if (writer) {
        const bool closed = writer->close();
        m_bytesWritten = writer->bytesWritten();
        // A close failure becomes the end cause only when nothing else ended the capture;
        // otherwise it only supplies a missing error code.
        if (!closed && end == RecordEnd::None) {
            end = RecordEnd::WriteFailed;
            error = writer->errorCode();
        } else if (!closed && error == 0) {
            error = writer->errorCode();
        }
    }
    m_threadEnd = end;
    m_threadError = error;
    m_running = false;
    // The results are stored before m_threadDone, so whoever sees it set also finds them;
    // finishThread reads them after the join.
    m_threadDone = true;
}

std::string CRecordThread::endMessage() const
{
    switch (m_lastEnd) {
    case RecordEnd::DeviceGone:
        return "The device was removed or stopped delivering data; the recording has ended. The file holds what "
               "arrived before.";
    case RecordEnd::WriteFailed:
        // m_lastError holds an errno value, turned into text by strerror.
        return "Writing " + m_currentFile + " failed (" + std::strerror(m_lastError) +
               "); the recording has stopped. The file holds the whole packets written before.";
    case RecordEnd::None:
    case RecordEnd::Stopped:
        break;
    }
    return {};
}

} // namespace zem::engine
