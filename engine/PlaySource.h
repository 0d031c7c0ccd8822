#pragma once

#include "engine/DecoderChangeQueue.h"

namespace zem::engine {

// What the play thread moves to the board. A byte range of a file (FilePassLoop) is one source;
// the DVB-over-IP input (NetworkPlaySource) is the other. A source reads its data, passes each block through the
// decoder and hands it to its PassSink (on a play: BoardPlayOutput, the board end); the play engine
// owns the thread, the board and the controls every source shares.
//
// Threads: play() runs on the play thread, once per source; stop() and setPaused() may come from
// any thread while it runs.
class PlaySource {
public:
    enum class End {
        EndOfData,    // the data ended: a range without loop, or its last pass
        Stopped,      // stop() was called
        ReadFailed,   // reading the data failed; errorCode says why
        DataShrank,   // the data ended before the range it was to play: a file cut short
        SinkRefused,  // the board end did not take a block; it knows why
    };
    struct Outcome {
        End end = End::EndOfData;
        int errorCode = 0;  // errno of a failed read
    };

    virtual ~PlaySource() = default;

    virtual Outcome play() = 0;
    // The source ends its play at the next block; a block waiting for the board is dropped.
    virtual void stop() = 0;
    // While paused the source reads and sends nothing; the device plays null packets.
    virtual void setPaused(bool paused) = 0;

    using DecoderChange = DecoderChangeQueue::Change;
    // Any thread: hands a change of the decoder to the play thread, which makes it between two
    // blocks. false when the source does not take it (it has no decoder, or its play is over):
    // the caller changes the decoder itself.
    virtual bool changeDecoder(DecoderChange change) = 0;
};

}  // namespace zem::engine
