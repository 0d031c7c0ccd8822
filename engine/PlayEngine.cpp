#include "engine/PlayEngine.h"

#include "engine/PlayRegisters.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/Registers.h"

#include "streamlens/DecodeStream.h"

#include <algorithm>
#include <filesystem>

namespace zem::engine {

namespace {

// The driver leaves less than one USB packet in its ring; the device gets nothing of it.
constexpr std::uint32_t kRingRest = 512;

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// part / whole scaled to full, 0 when there is no whole; a part above the whole is cut to full.
int scopeValue(std::uint64_t part, std::uint64_t whole, int full)
{
    if (whole == 0)
        return 0;
    return static_cast<int>(std::min(part, whole) * static_cast<std::uint64_t>(full) / whole);
}

}  // namespace

std::optional<double> PlayStatus::rangeFraction() const
{
    const std::uint64_t range = rangeLength();
    if (range == 0)
        return std::nullopt;
    return static_cast<double>(bytesPlayed % range) / static_cast<double>(range);
}

PlayStatus::BufferScope PlayStatus::bufferScope() const
{
    BufferScope scope;
    scope.software = scopeValue(ringFill, ringSize, 255);
    scope.hardware = scopeValue(deviceFifoLevel, kDeviceFifoBytes, 250);
    scope.lowLevel = scopeValue(inFlight, transferCapacity, 250);
    return scope;
}

CPlayEngine::CPlayEngine(Forwarders forwarders, PlayTiming timing) : m_forwarders(forwarders), m_timing(timing) {}

CPlayEngine::~CPlayEngine()
{
    stop();
}

void CPlayEngine::setLoop(bool loop)
{
    m_loop = loop;
    if (m_file)
        m_file->setLoop(loop);
}

void CPlayEngine::setSubRange(unsigned startPermille, unsigned stopPermille)
{
    m_subStop = std::min(stopPermille, 1000u);
    m_subStart = std::min(startPermille, m_subStop);
    m_position = std::clamp(m_position, m_subStart, m_subStop);
}

void CPlayEngine::setPosition(unsigned permille)
{
    m_position = std::clamp(permille, m_subStart, m_subStop);
    if (m_file && m_running) {
        const std::uint64_t offset = m_fileSize * m_position / 1000;
        // Asked before the seek: a restart counted after this is the seek's, or one after it.
        m_seekAfterRestarts = m_output->restarts();
        m_seekBytes = m_file->restartOffsetFor(offset) - m_startByte;
        m_output->dropWaitingBlock();
        m_file->seek(offset);
    }
}

void CPlayEngine::changeDecoder(const FilePassLoop::DecoderChange& change)
{
    if (!m_decoder)
        return;
    if (m_source && m_source->changeDecoder(change))
        return;
    const std::uint64_t position = m_fileSize * m_position / 1000;
    const std::uint64_t start = m_fileSize * m_subStart / 1000;
    change(*m_decoder, position > start ? position - start : 0);
}

std::uint64_t CPlayEngine::thresholdFor(CQVBoard& board, std::uint64_t rangeLength) const
{
    const DriverPlayFifo fifo = readDriverPlayFifo(board);
    std::uint64_t threshold = std::uint64_t{fifo.ringSize} + fifo.transferCapacity + kThresholdMargin;
    // A play that ends by itself may hold less than that in all; it starts once half of it is
    // buffered, or once all of it is (poll()).
    if (!m_loop && !m_network) {
        const std::uint64_t pads = 2ull * BoardPlayOutput::kPadPackets * static_cast<std::uint64_t>(std::max(m_nullPacketSize, 0));
        threshold = std::min(threshold, (rangeLength + pads) / 2);
    }
    return threshold;
}

PlayStartResult CPlayEngine::startFile(CQVBoard& board, const std::string& path)
{
    if (m_board) {
        // A play whose thread has ended by itself is over once its output is: poll() says when.
        return PlayStartResult::AlreadyPlaying;
    }
    m_lastEnd = PlayEnd::None;
    m_lastError = 0;

    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        std::error_code existence;
        return std::filesystem::exists(path, existence) ? PlayStartResult::FileNotOpened : PlayStartResult::FileNotFound;
    }
    m_fileSize = size;
    m_startByte = m_fileSize * m_subStart / 1000;
    m_stopByte = m_fileSize * m_subStop / 1000;
    m_position = std::clamp(m_position, m_subStart, m_subStop);

    auto output = std::make_unique<BoardPlayOutput>(board, m_forwarders, m_timing, m_nullPacketSize, m_startByte);
    const bool analysing = m_analyzerOn && m_decoder != nullptr;
    auto file = analysing ? std::make_unique<FilePassLoop>(*m_decoder, *output) : std::make_unique<FilePassLoop>(*output);
    if (const int openError = file->open(path, m_startByte, m_stopByte)) {
        m_lastError = openError;
        return openError == ENOENT ? PlayStartResult::FileNotFound : PlayStartResult::FileNotOpened;
    }
    if (m_stopByte <= m_startByte)
        return PlayStartResult::EmptyRange;
    file->setLoop(m_loop);
    file->setPassLimit(m_passLimit);
    file->seek(m_fileSize * m_position / 1000);
    m_file = std::move(file);
    m_source = m_file.get();
    const PlayStartResult result = launch(board, std::move(output), thresholdFor(board, m_stopByte - m_startByte));
    if (result != PlayStartResult::Started) {
        m_source = nullptr;
        m_file.reset();
    }
    return result;
}

PlayStartResult CPlayEngine::startNetwork(CQVBoard& board, const NetworkInput& input)
{
    if (m_board)
        return PlayStartResult::AlreadyPlaying;
    m_lastEnd = PlayEnd::None;
    m_lastError = 0;
    m_networkError.clear();

    std::unique_ptr<CDvbIpRecvThread> receiver = startNetworkReceiver(input, m_networkError);
    if (!receiver)
        return PlayStartResult::NetworkNotOpened;
    m_fileSize = 0;
    m_startByte = 0;
    m_stopByte = 0;

    auto output = std::make_unique<BoardPlayOutput>(board, m_forwarders, m_timing, m_nullPacketSize, 0);
    auto rateControl = std::make_unique<NetworkRateControl>(board);
    CDecodeStream* decoder = m_analyzerOn ? m_decoder : nullptr;
    auto network = std::make_unique<NetworkPlaySource>(std::move(receiver), decoder, *output, rateControl.get());
    NetworkPlaySource* source = network.get();
    output->setWaitTask([source] { return source->whileWaiting(); });
    m_rateControl = std::move(rateControl);
    m_network = std::move(network);
    m_source = m_network.get();

    // The output starts once the buffers are half full, where the rate control keeps them.
    std::uint64_t threshold = thresholdFor(board, 0);
    if (const std::uint64_t capacity = NetworkRateControl::capacityOf(board); capacity != 0)
        threshold = std::min(threshold, capacity / 2);
    const PlayStartResult result = launch(board, std::move(output), threshold);
    if (result != PlayStartResult::Started) {
        m_source = nullptr;
        m_network.reset();
        m_rateControl.reset();
    }
    return result;
}

PlayStartResult CPlayEngine::launch(CQVBoard& board, std::unique_ptr<BoardPlayOutput> output, std::uint64_t threshold)
{
    // Nothing is started on the device when it refuses its play path now.
    setOutputRunning(board, false);
    if (!board.StartPlaying()) {
        board.StopPlaying();
        return PlayStartResult::StartRefused;
    }

    board.AddRef();
    m_board = &board;
    m_threshold = threshold;
    m_outputStarted = false;
    m_paused = false;
    m_bytesPlayed = 0;
    m_streamBytesPlayed = 0;
    m_restartsSeen = 0;
    m_seekAfterRestarts.reset();
    m_loopCount = 0;
    m_startTime = std::chrono::steady_clock::now();
    m_output = std::move(output);
    for (StreamForwarder* forwarder : {m_forwarders.viewer, m_forwarders.analyzer, m_forwarders.sender})
        if (forwarder)
            forwarder->setStreamFormat(m_streamBitrate, m_nullPacketSize);
    m_forwarders.forViewerAndAnalyzer([](StreamForwarder& f) { f.start(); });

    m_threadDone = false;
    m_threadEnded = false;
    m_running = true;
    m_thread = std::thread([this] { threadMain(); });
    return PlayStartResult::Started;
}

void CPlayEngine::threadMain()
{
    raiseStreamingThread("zem-play");
    const PlaySource::Outcome outcome = m_source->play();
    m_sourceEnd = outcome.end;
    m_sourceError = outcome.errorCode;
    m_running = false;
    m_threadDone = true;
    m_threadEnded = true;
}

PlayEnd CPlayEngine::threadFailure() const
{
    switch (m_output ? m_output->failure() : BoardPlayOutput::Failure::None) {
    case BoardPlayOutput::Failure::DeviceGone:
        return PlayEnd::DeviceGone;
    case BoardPlayOutput::Failure::StartRefused:
        return PlayEnd::StartRefused;
    case BoardPlayOutput::Failure::None:
        break;
    }
    switch (m_sourceEnd.load()) {
    case PlaySource::End::ReadFailed:
        return PlayEnd::ReadFailed;
    case PlaySource::End::DataShrank:
        return PlayEnd::FileShrank;
    case PlaySource::End::SinkRefused:
        // Refused without a failure: a stop came while a block waited for the driver.
    case PlaySource::End::Stopped:
        return PlayEnd::Stopped;
    case PlaySource::End::EndOfData:
        break;
    }
    return PlayEnd::None;
}

void CPlayEngine::finishPlay(PlayEnd end, bool resetBoard)
{
    if (m_output)
        m_output->stop();
    if (m_source)
        m_source->stop();
    m_running = false;
    m_paused = false;
    if (m_thread.joinable())
        m_thread.join();
    if (end == PlayEnd::ReadFailed)
        m_lastError = m_sourceError.load();

    if (resetBoard) {
        setOutputRunning(*m_board, false);
        m_board->ResetPlayFifo();
        m_board->StopPlaying();
        fifoResetStrobe(*m_board, m_timing.strobe);
    }
    m_forwarders.forViewerAndAnalyzer([](StreamForwarder& f) { f.stop(); });

    m_source = nullptr;
    m_file.reset();
    // The receiver goes with its source, now that the thread that read it has ended.
    m_network.reset();
    m_rateControl.reset();
    m_output.reset();
    CQvBoardManager::Instance()->ReleaseBoard(m_board);
    m_board = nullptr;
    m_lastEnd = end;
    m_lastElapsed = since(m_startTime);
}

bool CPlayEngine::stop()
{
    if (!m_board)
        return false;
    // A thread that ended on a failure before the stop keeps its reason.
    const PlayEnd failure = m_threadDone ? threadFailure() : PlayEnd::None;
    finishPlay(failure == PlayEnd::None ? PlayEnd::Stopped : failure, true);
    return true;
}

bool CPlayEngine::stopIfRunning()
{
    if (!m_board)
        return true;
    const PlayEnd failure = m_threadDone ? threadFailure() : PlayEnd::None;
    finishPlay(failure == PlayEnd::None ? PlayEnd::Stopped : failure, false);
    return true;
}

bool CPlayEngine::togglePause()
{
    if (!m_board)
        return false;
    const bool paused = !m_paused;
    m_paused = paused;
    if (m_source)
        m_source->setPaused(paused);
    if (m_outputStarted)
        setOutputRunning(*m_board, !paused);
    m_forwarders.forViewerAndAnalyzer([paused](StreamForwarder& f) { f.setPaused(paused); });
    return true;
}

PlayStatus CPlayEngine::poll()
{
    PlayStatus status;
    if (!m_board) {
        status.end = m_lastEnd;
        status.errorCode = m_lastError;
        status.bytesPlayed = m_bytesPlayed;
        status.streamBytesPlayed = m_streamBytesPlayed;
        status.loopCount = m_loopCount;
        status.elapsed = m_lastElapsed;
        return status;
    }
    CQVBoard& board = *m_board;
    board.QVDemoBoardPoll();
    // Read downstream: whatever moves between two reads is counted twice rather than not at all,
    // so the bytes played are never more than have left the device. A thread that has ended has
    // sent all it will.
    const bool threadDone = m_threadDone;
    const std::uint64_t restarts = m_output->restarts();
    const std::uint64_t restartBase = m_output->restartBase();
    const std::uint64_t sent = m_output->bytesSent();
    const DriverPlayFifo fifo = readDriverPlayFifo(board);
    board.GetRegisters();
    std::uint32_t playConfigWord = 0;
    {
        CQvRegisters registers(&board);
        const QVREGISTRY& record = registers.registry();
        playConfigWord = record.words[qvapi::kWordPlayConfig];
        status.playErrors = record.words[qvapi::kWordStatusError] & playStatus::kErrorBits;
        status.deviceFifoLevel = record.words[qvapi::kWordPlayFifoUsage];
    }
    status.ringSize = fifo.ringSize;
    status.ringFill = fifo.ringFill;
    status.transferCapacity = fifo.transferCapacity;
    status.inFlight = fifo.inFlight;
    status.fileSize = m_fileSize;
    status.startByte = m_startByte;
    status.stopByte = m_stopByte;
    status.startThreshold = m_threshold;
    status.elapsed = since(m_startTime);
    status.adaptedRate = m_rateControl ? m_rateControl->adaptedRate() : 0.0;

    const std::uint64_t buffered = std::uint64_t{status.deviceFifoLevel} + fifo.ringFill + fifo.inFlight;
    // Counted twice, bytes on their way make a poll see fewer played than the one before; between
    // restarts the count only grows.
    const std::uint64_t played = sent > buffered ? sent - buffered : 0;
    if (m_seekAfterRestarts && restarts > *m_seekAfterRestarts)
        m_seekAfterRestarts.reset();
    if (m_seekAfterRestarts) {
        // The thread has yet to restart: what the device plays meanwhile is about to be thrown
        // away, and a front shows where the play goes on.
        m_bytesPlayed = m_seekBytes;
    } else {
        // The driver counts its transfers in flight as whole ones, so `played` may fall short of
        // the position a restart started from; the device has played at least up to there.
        m_bytesPlayed = std::max(restarts == m_restartsSeen ? m_bytesPlayed.load() : restartBase, played);
    }
    if (restarts != m_restartsSeen) {
        // A restart stops the output (BoardPlayOutput::restarted); it runs again at the threshold.
        // One started by the poll before while the thread restarted is stopped here.
        m_outputStarted = false;
        if (playConfigWord & playconfig::kOutputRunning) {
            setOutputRunning(board, false);
            playConfigWord &= ~playconfig::kOutputRunning;
        }
    }
    m_restartsSeen = restarts;
    m_loopCount = m_output->passesPlayed(m_bytesPlayed);
    m_streamBytesPlayed = m_seekAfterRestarts ? m_seekBytes : m_output->withoutPads(m_bytesPlayed);

    if (threadDone) {
        const PlayEnd failure = threadFailure();
        if (failure != PlayEnd::None) {
            finishPlay(failure, true);
            return poll();
        }
    }
    if (!m_outputStarted && !m_paused && (buffered > m_threshold || threadDone)) {
        // Everything the play will ever buffer may be less than the threshold: a short range
        // without loop starts once all of it is in.
        setOutputRunning(board, true);
        m_outputStarted = true;
        playConfigWord |= playconfig::kOutputRunning;
    } else if (threadDone && m_outputStarted && !m_paused && status.deviceFifoLevel < kDrainedLevel &&
               fifo.inFlight == 0 && fifo.ringFill < kRingRest) {
        m_bytesPlayed = m_output->bytesSent();
        m_loopCount = m_output->passesPlayed(m_bytesPlayed);
        m_streamBytesPlayed = m_output->withoutPads(m_bytesPlayed);
        finishPlay(PlayEnd::Finished, true);
        return poll();
    }
    status.outputRunning = (playConfigWord & playconfig::kOutputRunning) != 0;
    status.bytesPlayed = m_bytesPlayed;
    status.streamBytesPlayed = m_streamBytesPlayed;
    status.loopCount = m_loopCount;
    if (m_paused)
        status.state = PlayState::Paused;
    else if (!m_outputStarted)
        status.state = PlayState::Buffering;
    else
        status.state = threadDone ? PlayState::Draining : PlayState::Playing;
    return status;
}

const char* CPlayEngine::startMessage(PlayStartResult result)
{
    switch (result) {
    case PlayStartResult::Started:
        return "";
    case PlayStartResult::AlreadyPlaying:
        return "A play is already running.";
    case PlayStartResult::FileNotFound:
        return "File can not be found. It may be removed from the system.";
    case PlayStartResult::FileNotOpened:
        return "File can not be opened. It may be in use by an other application";
    case PlayStartResult::EmptyRange:
        return "There is nothing to play: the file, or its sub range, is empty.";
    case PlayStartResult::NetworkNotOpened:
        return "The network input can not be opened. The port may be in use by an other application.";
    case PlayStartResult::StartRefused:
        break;
    }
    return "ZEMStation can not start the play on this device.\nPlease reset the device and try again.\nIf the "
           "problem persists, please contact us.";
}

const char* CPlayEngine::endMessage(PlayEnd end)
{
    switch (end) {
    case PlayEnd::DeviceGone:
        return "The device was removed or stopped answering; the play has ended.";
    case PlayEnd::StartRefused:
        return "The device refused to start its play again; the play has ended.";
    case PlayEnd::ReadFailed:
        return "Reading the file failed; the play has ended.";
    case PlayEnd::FileShrank:
        return "The file got shorter while it played; the play has ended.";
    case PlayEnd::None:
    case PlayEnd::Finished:
    case PlayEnd::Stopped:
        break;
    }
    return "";
}

}  // namespace zem::engine
