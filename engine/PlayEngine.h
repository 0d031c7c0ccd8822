#pragma once

#include "engine/BoardPlayOutput.h"
#include "engine/FilePassLoop.h"
#include "engine/NetworkInput.h"
#include "engine/NetworkPlaySource.h"
#include "engine/NetworkRateControl.h"
#include "engine/StreamForwarder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class CDecodeStream;
class CQVBoard;

namespace zem::engine {

// Where a play stands (PlayStatus::state).
enum class PlayState {
    Idle,       // no play; PlayStatus::end says how the last one ended
    Buffering,  // the thread fills the buffers; the device's output does not run yet
    Playing,    // the output runs
    Paused,     // the output is stopped and sends null packets; the buffers keep their data
    Draining,   // the data has all been handed over; the output plays out what is buffered
};

// How the last play ended.
enum class PlayEnd {
    None,          // no play has ended yet, or one is on
    Finished,      // all the data left the device
    Stopped,       // stop() or stopIfRunning()
    DeviceGone,    // the board was removed or disabled while playing
    StartRefused,  // the device refused to start its play path at a restart
    ReadFailed,    // reading the file failed (PlayStatus::errorCode)
    FileShrank,    // the file got shorter than the range while it played
};

enum class PlayStartResult {
    Started,
    AlreadyPlaying,  // a play is on; stop it first
    FileNotFound,
    FileNotOpened,   // it exists but cannot be opened (permissions, or a directory)
    EmptyRange,      // the file, or the part of it the sub-range selects, holds no byte
    StartRefused,    // the device refused to start its play path
    NetworkNotOpened,  // the network input could not listen (CPlayEngine::networkError says why)
};

// What poll() found. Byte counts are 64-bit; the FIFO figures are the board's (GetFifoStatus and
// register words 1, 7 and 13) as read by that poll.
struct PlayStatus {
    // The device's play FIFO holds 8 MiB.
    static constexpr std::uint32_t kDeviceFifoBytes = 8u << 20;

    // The buffer scope's three traces, 0..255 each, as the playback tab draws them.
    struct BufferScope {
        int software = 0;  // the driver's play ring: fill / size x 255
        int hardware = 0;  // the device FIFO: level / 8 MiB x 250
        int lowLevel = 0;  // the driver's transfers: in flight / capacity x 250
    };

    PlayState state = PlayState::Idle;
    PlayEnd end = PlayEnd::None;
    int errorCode = 0;  // errno of the failed read with PlayEnd::ReadFailed

    std::uint64_t fileSize = 0;
    std::uint64_t startByte = 0;  // the range [startByte, stopByte) of the file that plays
    std::uint64_t stopByte = 0;
    // Bytes out of the device, counted from the range start up to the last restart's position and
    // on from there: bytesPlayed mod the range length is where in the range the output is.
    std::uint64_t bytesPlayed = 0;
    // The same without the null-packet pads and the closing fill: the bytes of the file (or of the
    // network stream) that have left the device.
    std::uint64_t streamBytesPlayed = 0;
    std::uint64_t loopCount = 0;  // complete passes over the range out of the device

    std::uint32_t deviceFifoLevel = 0;  // word 13; the device FIFO holds 8 MiB
    std::uint32_t ringSize = 0;         // the driver's play ring ("Software")
    std::uint32_t ringFill = 0;
    std::uint32_t transferCapacity = 0;  // bytes the driver can have in flight ("Lowlevel")
    std::uint32_t inFlight = 0;
    std::uint64_t startThreshold = 0;    // buffered bytes at which the output starts
    bool outputRunning = false;          // word 1 bit 31
    std::uint32_t playErrors = 0;        // word 7 bits 27..30 (playStatus:: in PlayRegisters.h)
    // Since the play started, pauses included; idle: how long the last play lasted.
    std::chrono::milliseconds elapsed{0};
    // A play from the network: the rate (bit/s) its rate control set last; 0 before it acted, and
    // for a file.
    double adaptedRate = 0;

    std::uint64_t rangeLength() const { return stopByte > startByte ? stopByte - startByte : 0; }
    // Where in the range the output stands, from 0 up to below 1: the bytes played modulo the
    // range length, over it. None when the range is empty, so there is no position to show.
    std::optional<double> rangeFraction() const;
    BufferScope bufferScope() const;
};

// The playback engine: moves a byte range of a stream file to a board's play FIFO on a thread of
// its own, through the decoder (analysis, restamping, error insertion in place), and hands every
// block to the forwarders. The device paces the stream (output bitrate, hardware FIFO); the engine
// keeps the buffers filled, loops the range without a gap, restarts at a new position with a pad of
// null packets, pauses, starts the output once the buffers hold enough (the start threshold) and
// sees the play out when its data has left the device.
//
// One engine per playback tab (and per zemctl play), one play at a time. The board, the file and
// the FPGA configuration for the kind (PlayFpga.h) and the play registers (PlayRegisters.h) are the
// front's to prepare; the decoder's play-start settings too (FilePassLoop::applyPlayStart).
//
// Threads. The control thread is the one that drives the engine (the station's window thread,
// zemctl's main thread); every operation is for it unless it says "any thread". The engine's play
// thread uses only the board (it holds a reference of its own from start to join), the decoder
// (which it owns while it runs: the control thread may render the decoder's trees, nothing more)
// and the forwarders' reset and data. Every wait inside the play thread is bounded, and a stop
// joins the thread before anything it uses is released or used again.
//
// The control thread calls poll() about every 100 ms while a play is on: poll() starts the
// device's output at the threshold and ends the play once it has drained. Without polls a play
// fills the buffers and waits.
//
// A front end (the playback tab, zemctl play) drives it so:
//   prepare   programPlayFpga (seconds: the tab runs it behind its wait dialog), the play registers
//             (applyPlaySetup, or the tab's own controls), FilePassLoop::applyPlayStart on the
//             decoder for restamping and error insertion, fifoResetStrobe;
//   configure setDecoder (the decoder with the tab's PID and program trees), setAnalyzerOn (DVB
//             kind only), setNullPacketSize (the file's packet size), setStreamBitrate, setLoop,
//             setSubRange, setPosition;
//   start     startFile -> PlayStartResult; startMessage() is the station's text for a refusal;
//   run       poll() from the status timer -> PlayStatus: state, end and endMessage() once it is
//             over, bytesPlayed and loopCount, rangeFraction() for the slider and the stream time,
//             elapsed, bufferScope() for the three traces, playErrors with outputRunning for the
//             status text (playErrorText); the decoder's trees may be rendered (UpdateDisplay)
//             from the same thread while the play runs;
//   controls  togglePause, setPosition (the slider's seek), setLoop (followed at the next range
//             end), stop; stopIfRunning at the tab's activation and deactivation.
// The engine itself sets and clears the output bit (word 1 bit 31): at the start threshold, on
// pause and resume, and at the end; a front end leaves that bit alone while a play is on.
// A play from the DVB-over-IP input (startNetwork) goes the same way with no range, no loop and
// no end of its own: its thread reads the receiver, and a rate control on that thread keeps the
// buffers half full by trimming the device's rate within ±1 % of word 2 (NetworkRateControl.h).
class CPlayEngine {
public:
    // Bytes in the device FIFO below which a play whose data is all sent counts as played out.
    static constexpr std::uint32_t kDrainedLevel = 408;
    // Added to the driver's ring and transfer capacity to give the start threshold.
    static constexpr std::uint64_t kThresholdMargin = 0x700000;

    explicit CPlayEngine(Forwarders forwarders = {}, PlayTiming timing = {});
    // Stops a play that is on, with the board reset of stop().
    virtual ~CPlayEngine();
    CPlayEngine(const CPlayEngine&) = delete;
    CPlayEngine& operator=(const CPlayEngine&) = delete;

    // Settings. Each takes effect at the next start unless it says otherwise.

    // The decoder the play goes through (the tab's, with its trees); not owned. Used only with the
    // analyzer on: without it (SMPTE, raw data) the blocks go to the board as they are read.
    void setDecoder(CDecodeStream* decoder) { m_decoder = decoder; }
    void setAnalyzerOn(bool on) { m_analyzerOn = on; }
    // Packet size of the null packets that pad starts, restarts and ends; the file's packet size.
    // 0: no pads.
    void setNullPacketSize(int size) { m_nullPacketSize = size; }
    // The stream's bitrate, given to the forwarders at start with the null packet size.
    void setStreamBitrate(double bitrate) { m_streamBitrate = bitrate; }
    // Play the range again at its end. Also while playing: followed at the next range end.
    void setLoop(bool loop);
    // With loop on, end after this many complete passes; 0: no limit. Not while playing.
    void setPassLimit(std::uint64_t passes) { m_passLimit = passes; }
    // The sub-range in permille of the file; stop is capped at 1000, start kept at or below it.
    // The position is kept inside it.
    void setSubRange(unsigned startPermille, unsigned stopPermille);
    // Where the next start or restart begins, in permille, kept inside the sub-range. While
    // playing, the play restarts there (rounded down to a sector boundary): the output stops, the
    // device's play path restarts with a pad of null packets, and the output runs again once the
    // buffers hold the start threshold, so that a restart is free of underflows as a start is.
    // From the call on, poll() counts the bytes played from the new position.
    void setPosition(unsigned permille);

    // Changes the decoder's settings (restamping, error insertion) as a front's adaptation
    // controls do. While a play runs through the decoder the play thread makes the change between
    // two blocks and gives it the bytes from the range start to where the stream goes on (for
    // ResetPTSDTSRestamp); otherwise it is made at once, with the bytes from the range start to
    // the position. Without a decoder nothing happens.
    void changeDecoder(const FilePassLoop::DecoderChange& change);

    unsigned subRangeStart() const { return m_subStart; }
    unsigned subRangeStop() const { return m_subStop; }
    unsigned position() const { return m_position; }

    // Starts playing path from the position to the sub-range's end on board, which must be
    // prepared for it and stay the caller's (the engine takes a reference of its own). The output
    // stays stopped until poll() finds the threshold reached. Any other result leaves the engine
    // idle with nothing started.
    PlayStartResult startFile(CQVBoard& board, const std::string& path);
    // Starts playing what arrives at input on board, prepared as for a file with word 2 at the
    // stream's bitrate. The receiver is made here and goes when the play ends. The output starts
    // once the buffers are half full; the play ends only by stop() or a failure.
    PlayStartResult startNetwork(CQVBoard& board, const NetworkInput& input);
    // Why the last startNetwork could not listen.
    const std::string& networkError() const { return m_networkError; }

    // Ends the play: the thread is told to stop and joined, the output stopped, the device's play
    // path reset (driver ring, play start, FIFO) and the forwarders stopped. The engine is left not
    // paused. false when no play was on.
    bool stop();
    // Ends the thread as stop() does, without touching the board but for the reference; for the
    // tab's activation and deactivation. true also when nothing played.
    bool stopIfRunning();
    // Pauses or resumes a play: paused, the thread sends nothing and the output is stopped, so that
    // the device sends null packets and keeps what it holds; resumed, both go on where they were.
    // The forwarders are told. false when no play is on.
    bool togglePause();

    // Reads the board's FIFO figures and registers, starts the output at the threshold (or once
    // all the data is in the buffers), and ends the play when its data has left the device or the
    // thread ended on a failure. On the demo board it also moves the simulation (QVDemoBoardPoll).
    PlayStatus poll();

    // Any thread.
    bool isRunning() const { return m_running; }  // the play thread moves data
    bool isPaused() const { return m_paused; }
    // Whether the play thread has ended since the last call; clears it.
    bool takeThreadFinished() { return m_threadEnded.exchange(false); }
    // As of the last poll().
    std::uint64_t bytesPlayed() const { return m_bytesPlayed; }
    std::uint64_t streamBytesPlayed() const { return m_streamBytesPlayed; }
    std::uint64_t loopCount() const { return m_loopCount; }
    PlayEnd lastEnd() const { return m_lastEnd; }

    // The station's texts for a start that failed and for a play that ended by itself; empty for
    // Started, None, Finished and Stopped.
    static const char* startMessage(PlayStartResult result);
    static const char* endMessage(PlayEnd end);

private:
    void threadMain();
    // What the thread's end means; None while it runs, or when it ended at the end of its data.
    PlayEnd threadFailure() const;
    // Joins the thread and resets the board's play path; with resetBoard false only joins.
    void finishPlay(PlayEnd end, bool resetBoard);
    std::uint64_t thresholdFor(CQVBoard& board, std::uint64_t rangeLength) const;
    // What startFile and startNetwork share once the source is ready: the device's play path
    // started, the thread running. Nothing is started when the device refuses.
    PlayStartResult launch(CQVBoard& board, std::unique_ptr<BoardPlayOutput> output, std::uint64_t threshold);

    const Forwarders m_forwarders;
    const PlayTiming m_timing;

    CDecodeStream* m_decoder = nullptr;
    bool m_analyzerOn = true;
    int m_nullPacketSize = 0;
    double m_streamBitrate = 0;
    std::atomic<bool> m_loop{false};
    std::uint64_t m_passLimit = 0;
    unsigned m_subStart = 0;
    unsigned m_subStop = 1000;
    unsigned m_position = 0;

    // The play that is on; all null when idle.
    CQVBoard* m_board = nullptr;
    std::unique_ptr<BoardPlayOutput> m_output;
    std::unique_ptr<FilePassLoop> m_file;
    std::unique_ptr<NetworkRateControl> m_rateControl;
    std::unique_ptr<NetworkPlaySource> m_network;
    std::string m_networkError;
    PlaySource* m_source = nullptr;
    std::thread m_thread;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_startByte = 0;
    std::uint64_t m_stopByte = 0;
    std::uint64_t m_threshold = 0;
    bool m_outputStarted = false;
    std::uint64_t m_restartsSeen = 0;  // restarts of the play path as of the last poll
    // A seek the play thread has not made yet: the restarts counted when it was asked for, and the
    // bytes from the range start to where it restarts.
    std::optional<std::uint64_t> m_seekAfterRestarts;
    std::uint64_t m_seekBytes = 0;
    std::chrono::steady_clock::time_point m_startTime;
    std::chrono::milliseconds m_lastElapsed{0};  // of the play that ended last

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_threadDone{false};   // the thread of the play that is on has ended
    std::atomic<bool> m_threadEnded{false};  // the same, for takeThreadFinished()
    std::atomic<PlaySource::End> m_sourceEnd{PlaySource::End::EndOfData};
    std::atomic<int> m_sourceError{0};
    std::atomic<std::uint64_t> m_bytesPlayed{0};
    std::atomic<std::uint64_t> m_streamBytesPlayed{0};
    std::atomic<std::uint64_t> m_loopCount{0};
    std::atomic<PlayEnd> m_lastEnd{PlayEnd::None};
    std::atomic<int> m_lastError{0};
};

}  // namespace zem::engine
