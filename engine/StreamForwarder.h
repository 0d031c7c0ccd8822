#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::engine {

// Where a moving stream goes besides the board: the DVB-over-IP sender, the analyzer forwarder
// and the viewer forwarder, owned by the main window. The play engine (and later the recording
// engine) hands every block it moves to them, in place, without copying.
//
// Threads. The control thread (the one that drives the engine: the station's window thread,
// zemctl's main thread) calls setStreamFormat, start, stop and setPaused; the engine's stream
// thread calls reset and data while a stream moves. A forwarder guards what both threads touch
// itself (its byte ring has its own lock). The engine never calls two operations of one forwarder
// at once from one thread, and calls stop only after its stream thread has ended.
class StreamForwarder {
public:
    // Room in front of every block handed to data(): at least one packet of the largest size.
    static constexpr std::size_t kMinimumHeadroom = 208;

    virtual ~StreamForwarder() = default;

    // Control thread: the bitrate (bit/s) and packet size of the stream that moves next, given at
    // each start and again whenever the front has newer figures. A packet size of 0 means it is
    // not known (the decoder has lost sync and searches).
    virtual void setStreamFormat(double bitrate, int packetSize) = 0;
    // Control thread, viewer and analyzer only: a stream starts moving; stop: it has stopped and
    // the stream thread has ended.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Control thread, viewer and analyzer only: the play was paused or goes on.
    virtual void setPaused(bool paused) = 0;

    // Stream thread: the stream jumps (a restart at a new position); what follows does not
    // continue what came before.
    virtual void reset() = 0;
    // Stream thread: the next block of whole packets, already sent to the board. The headroom
    // bytes in front of block (at least kMinimumHeadroom) are the forwarder's to write, for
    // instance to put a packet cut off at the end of the previous block in front of this one;
    // the block itself must stay as it is. Neither may be used after the call returns. The board
    // waits while this runs: copy into a ring and return.
    virtual void data(std::uint8_t* block, std::size_t length, std::size_t headroom) = 0;
};

// The three forwarders of the main window; any may be missing.
struct Forwarders {
    StreamForwarder* viewer = nullptr;
    StreamForwarder* analyzer = nullptr;
    StreamForwarder* sender = nullptr;

    // Calls call(forwarder) for the viewer and the analyzer that are there.
    template <typename Call>
    void forViewerAndAnalyzer(Call call) const
    {
        for (StreamForwarder* forwarder : {viewer, analyzer})
            if (forwarder)
                call(*forwarder);
    }
};

// Raises the calling thread above the normal threads where the system allows it (the device waits
// for a streaming thread; an unprivileged process may not, and the thread runs at normal
// priority) and names it for the tools that list threads.
void raiseStreamingThread(const char* name);

}  // namespace zem::engine
