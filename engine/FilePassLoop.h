#pragma once

#include "engine/BlockBuffer.h"
#include "engine/DecoderChangeQueue.h"
#include "engine/InputFile.h"
#include "engine/PlaySource.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class CDecodeStream;

namespace zem::engine {

// Where the blocks of a play go. The play engine sends them to the board and its forwarders
// (BoardPlayOutput); zemctl loop writes them to a file. Called on the thread that runs the loop.
class PassSink {
public:
    virtual ~PassSink() = default;

    // The stream (re)starts at offset: the first turn of a run and every seek. The engine restarts
    // the device's play path, resets the forwarders and sends its pad of null packets here.
    virtual void restarted(std::uint64_t offset) { (void)offset; }
    // One analysed and restamped block of whole packets. The headroom bytes in front of data (at
    // least one packet) and the block itself stay writable until the call returns; what is written
    // into the headroom is not sent. false: the block could not be taken, and the run ends.
    virtual bool send(std::uint8_t* data, std::size_t length, std::size_t headroom) = 0;
    // A pass over the range is complete and the next one starts at the range start.
    virtual void wrapped(std::uint64_t passesDone) { (void)passesDone; }
    // The run is over, whatever the reason; the engine sends its closing pad here.
    virtual void finished() {}
};

// The decoder settings of a play start: restamping and error insertion.
struct PassSettings {
    double restampBitrate = 0;  // bit/s; the tab's file bitrate
    bool pcrRestamp = false;
    bool ptsDtsRestamp = false;
    bool totTdtRestamp = false;
    bool continuityRestamp = false;
    int timeMode = 0;            // 0 original file time, 1 current time, 2 specified time
    std::int64_t timeOffset = 0; // seconds added to the PC clock in modes 1 and 2
    bool errorInsertion = false;
    int errorMode = 1;           // 1 bits, 2 bytes, 3 packets
    std::int64_t errorDistance = 1'000'000;
    std::int64_t errorCount = 1;
};

// The file side of the play thread: moves a byte range of a file through the decoder pass after
// pass and hands every block to a sink. The decoder's restamping carries PCR, PTS/DTS, TDT/TOT and
// continuity counters across the wrap from the range end to its start.
//
// Every read starts and ends on a sector boundary, as direct I/O needs; a range whose ends lie
// between sector boundaries is read along to them and trimmed in memory, so it plays to its last
// byte.
//
// Control (stop, pause, loop, seek) may come from another thread while run() works; counters may be
// read from another thread at any time.
class FilePassLoop final : public PlaySource {
public:
    // A change of the decoder's settings (restamping, error insertion) while the loop may run.
    using DecoderChange = PlaySource::DecoderChange;

    // FileShrank: the file ended before the range did; it was cut short while it played.
    enum class End { EndOfRange, PassLimit, Stopped, ReadError, FileShrank, SinkRefused, NotOpen };

    struct Result {
        End end = End::NotOpen;
        int errorCode = 0;  // errno of a failed read
        std::uint64_t passes = 0;
        std::uint64_t bytesSent = 0;
    };

    FilePassLoop(CDecodeStream& decoder, PassSink& sink);
    // Without a decoder the blocks go out as they are read: SMPTE and raw data are no transport
    // packets, and nothing is analysed, restamped or damaged.
    explicit FilePassLoop(PassSink& sink);
    FilePassLoop(const FilePassLoop&) = delete;
    FilePassLoop& operator=(const FilePassLoop&) = delete;

    // The calls a play start makes into the decoder: a new PID list (the program list stays), the
    // restamp bitrate and switches, the TDT/TOT time, and error insertion.
    static void applyPlayStart(CDecodeStream& decoder, const PassSettings& settings);

    // Opens path and sets the range [begin, end), clamped to the file; the run starts at begin.
    // The file is read directly (past the page cache) unless access says otherwise or its file
    // system refuses. Returns 0 or the errno of the failure.
    int open(const std::string& path, std::uint64_t begin = 0,
             std::uint64_t end = std::numeric_limits<std::uint64_t>::max(),
             InputFile::Access access = InputFile::Access::Direct);

    // Runs until the range ends without loop, the pass limit is reached, stop() is called, a read
    // fails, the file turns out shorter than the range or the sink refuses a block. Call once per
    // open().
    Result run();
    // run() for the play engine's thread.
    Outcome play() override;

    // Play the range again at its end; a running pass follows a change at its next wrap.
    void setLoop(bool loop) { m_loop = loop; }
    // With loop on, end after this many complete passes; 0 = no limit.
    void setPassLimit(std::uint64_t passes) { m_passLimit = passes; }
    void setPaused(bool paused) override { m_paused = paused; }
    // Restart at offset (rounded down to the sector size, kept inside the range) at the next turn.
    void seek(std::uint64_t offset);
    // Where a seek to offset restarts. Any thread, once open.
    std::uint64_t restartOffsetFor(std::uint64_t offset) const;
    void stop() override { m_running = false; }
    // Any thread: hands a change of the decoder to the loop, which makes it between two blocks, so
    // that it never meets a block in the middle of its analysis. false when the loop is not open
    // for changes (it has no decoder, or it has not been opened or its run is over): the decoder
    // is then nobody's, and the caller changes it itself.
    bool changeDecoder(DecoderChange change) override;

    bool isRunning() const { return m_running; }
    std::uint64_t bytesSent() const { return m_bytesSent; }
    std::uint64_t passesDone() const { return m_passes; }
    std::uint64_t currentByte() const { return m_current; }
    std::uint64_t rangeBegin() const { return m_begin; }
    std::uint64_t rangeEnd() const { return m_end; }
    unsigned sectorSize() const { return m_sectorSize; }
    // The reads bypass the page cache. Only for the thread that runs the loop, or after run().
    bool readsDirectly() const { return m_file.isDirect(); }

private:
    // Returns where the stream restarts.
    std::uint64_t restart();

    CDecodeStream* const m_decoder;
    PassSink& m_sink;
    InputFile m_file;
    std::unique_ptr<BlockBuffer> m_buffer;
    unsigned m_sectorSize = 0;
    std::uint64_t m_begin = 0;
    std::uint64_t m_end = 0;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_loop{false};
    std::atomic<std::uint64_t> m_passLimit{0};
    std::atomic<bool> m_restartPending{false};
    std::atomic<std::uint64_t> m_restartOffset{0};

    DecoderChangeQueue m_changes;

    std::atomic<std::uint64_t> m_current{0};
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<std::uint64_t> m_passes{0};
};

}  // namespace zem::engine
