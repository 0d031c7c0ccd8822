#pragma once

#include "engine/StreamForwarder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CDecodeStream;
class CQVBoard;

namespace zem::engine {

class BlockBuffer;
class RecordFileWriter;

// What the record tab is doing (CRecordThread::state): 0 idle, 1 monitoring, 2 recording.
enum class RecordState { Idle = 0, Monitoring = 1, Recording = 2 };

// How the last capture ended.
enum class RecordEnd {
    None,        // none has ended, or one runs
    Stopped,     // stopFile, stopCapture or stopThread
    DeviceGone,  // the device stopped delivering (removed, or its reads fail)
    WriteFailed, // writing or closing the file failed (lastError: errno); the file holds what reached it
};

struct RecordTiming {
    std::chrono::milliseconds turn{1}; // the capture thread's pause between two reads
    // The pause after a read that brought less than kShortRead: the driver's ring holds seconds of
    // stream, so the thread lets it gather larger blocks, and the file gets fewer, larger writes.
    std::chrono::milliseconds shortReadTurn{5};
};

// The recording engine: pulls the stream arriving at a board's input from the driver's record ring
// on a thread of its own, writes it unchanged to a file (or only monitors it), hands every block
// to the forwarders and then to the decoder for the live analysis.
//
// One per record tab (and per zemctl record or monitor). The board's record registers, its FPGA
// configuration and the FIFO reset strobe before a start are the front's (RecordRegisters.h).
//
// Threads. The control thread is the one that drives the engine (the station's window thread,
// zemctl's main thread); every operation is for it unless it says "any thread". The capture thread
// uses the board (through a reference of its own from start to join), the file (which it alone
// writes and closes once it is handed over), the decoder (which it owns while it runs: the control
// thread may render the decoder's trees, nothing more) and the forwarders' data. Every stop joins
// the thread, without a time limit, before anything it used is touched again.
//
// The thread pauses 1 ms between reads, or RecordTiming::shortReadTurn after a read that brought
// less than half a block: the driver's ring holds seconds of stream, so larger blocks cost fewer
// wake-ups, reads and writes per second of stream.
//
// The file: written directly in whole units of the volume's sector size, the rest of a block held
// back for the next one and written at close (RecordFileWriter). Every write is checked: on a
// failure the recording stops, the file is cut back to the whole packets that reached it (give
// the packet size with setPacketSize), bytesWritten() counts only what is in it, and endMessage()
// says why. At every close the file is cut back to whole packets, so that a stop or an unplug in
// the middle of a packet leaves no broken one at its end.
//
// A front end drives it so:
//   prepare   the record registers (applyRecordSetup), the FPGA (programRecordFpga);
//   configure setDecoder, setAnalyzerOn (DVB only), setPacketSize (recordedPacketSize);
//   record    recordFifoResetStrobe, then startFile(board, path, index) (index −1: the path itself,
//             else the numbered loop file); monitor: recordFifoResetStrobe, startCapture;
//   run       about every 100 ms: bytesWritten() against the limit (RecordLimit), threadEnded() —
//             when the thread has ended by itself, stopCapture and show endMessage();
//   rotate    nextLoopFile (stop, strobe, start with the next index);
//   stop      stopFile (recording), stopCapture (monitoring), stopThread (tab deactivation).
class CRecordThread {
public:
    // The most one read from the driver brings.
    static constexpr std::uint32_t kBlockLength = 1'048'576;
    // Below this a read counts as short (RecordTiming::shortReadTurn).
    static constexpr std::uint32_t kShortRead = kBlockLength / 2;

    explicit CRecordThread(Forwarders forwarders = {}, RecordTiming timing = {});
    // Ends a capture that runs as stopThread does; the file is closed.
    virtual ~CRecordThread();
    CRecordThread(const CRecordThread&) = delete;
    CRecordThread& operator=(const CRecordThread&) = delete;

    // Starts the device's record path and the capture thread; without a file given by startFile the
    // stream is only monitored. true also when the thread already runs. false: the device refused,
    // message() says so and nothing runs. A board on a USB port slower than high speed captures
    // with warning() set.
    bool startCapture(CQVBoard& board, const std::string& path);
    // Creates the file (loopFileName(path, index)) and starts the capture into it. false when a file
    // is already being written, when the file cannot be created (message(), lastError()) or the
    // capture cannot start (the file is closed). A capture that only monitors is stopped first, so
    // that the file starts where the front's FIFO reset left the stream.
    bool startFile(CQVBoard& board, const std::string& path, int index);
    // Ends the writing: the thread is stopped and joined, and closes the file; a recording's capture
    // stops with it. false when the file could not be written or closed completely.
    bool stopFile(CQVBoard& board);
    // Stops the thread (joined) and the device's capture: word 0 bit 31 cleared, state idle, the
    // viewer and analyzer forwarders stopped. Also cleans up after a thread that ended by itself.
    bool stopCapture(CQVBoard& board);
    // Stops the thread as stopCapture does, with state and registers untouched.
    bool stopThread();
    // Loop recording: the file being written is closed, the record FIFO reset (strobe held `hold`)
    // and file `index` started, so that each file starts on a packet boundary. false as startFile.
    bool nextLoopFile(CQVBoard& board, const std::string& path, int index, std::chrono::milliseconds hold);

    // The decoder of the live analysis (the tab's, with its trees); not owned, used with the
    // analyzer on. Not while a capture runs.
    void setDecoder(CDecodeStream* decoder) { m_decoder = decoder; }
    void setAnalyzerOn(bool on) { m_analyzerOn = on; }
    bool analyzerOn() const { return m_analyzerOn; }
    // Bytes of one packet of what the device delivers (0: plain bytes); the files are cut to whole
    // packets of this size. Takes effect at the next file.
    void setPacketSize(unsigned size) { m_packetSize = size; }
    // Any thread: the capture thread refreshes the decoder's trees once (UpdateDisplay) at its next block.
    void requestDisplayRefresh() { m_displayRefresh = true; }

    // Any thread.
    RecordState state() const { return m_state; }
    bool isRunning() const { return m_running; }
    bool isWriting() const { return m_writing; }
    // Bytes in the file being written, or in the last one: what reached it, nothing held back.
    std::uint64_t bytesWritten() const { return m_bytesWritten; }
    // Bytes the device delivered since the capture started.
    std::uint64_t bytesReceived() const { return m_bytesReceived; }
    // Whether the capture thread has ended by itself (a stop was not asked for) and waits for
    // stopCapture.
    bool threadEnded() const { return m_threadDone && !m_stopAsked; }

    // Control thread.
    const std::string& message() const { return m_message; }
    const std::string& warning() const { return m_warning; }
    const std::string& currentFile() const { return m_currentFile; }
    RecordEnd lastEnd() const { return m_lastEnd; }
    int lastError() const { return m_lastError; }
    // Why the last capture ended, for a message box or a one-line report; empty when it was
    // stopped or none ended.
    std::string endMessage() const;

    static const char* kStartRefusedText;
    static const char* kNotHighSpeedText;
    static const char* kFileNotOpenedText;

private:
    void threadMain();
    // Joins the thread and gives the board back; forwarders stopped.
    void finishThread();

    const Forwarders m_forwarders;
    const RecordTiming m_timing;
    CDecodeStream* m_decoder = nullptr;
    bool m_analyzerOn = true;
    unsigned m_packetSize = 0;

    CQVBoard* m_board = nullptr; // with a reference of ours while a thread runs or waits for its join
    std::unique_ptr<BlockBuffer> m_buffer;
    std::unique_ptr<RecordFileWriter> m_writer; // the capture thread's from start to join
    std::thread m_thread;
    std::string m_message;
    std::string m_warning;
    std::string m_currentFile;

    std::atomic<RecordState> m_state{RecordState::Idle};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_threadDone{false};
    std::atomic<bool> m_stopAsked{false};
    std::atomic<bool> m_displayRefresh{false};
    std::atomic<std::uint64_t> m_bytesWritten{0};
    std::atomic<std::uint64_t> m_bytesReceived{0};
    std::atomic<RecordEnd> m_threadEnd{RecordEnd::None}; // set by the thread before it ends
    std::atomic<int> m_threadError{0};
    RecordEnd m_lastEnd = RecordEnd::None;
    int m_lastError = 0;
};

} // namespace zem::engine
