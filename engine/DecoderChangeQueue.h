#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CDecodeStream;

namespace zem::engine {

// Changes of the decoder's settings (restamping, error insertion) that a front asks for while a
// play thread feeds the decoder: they are queued and the play thread makes them between two
// blocks, so that none meets a block in the middle of its analysis.
//
// Threads: push from any thread; open, apply and close on the thread that owns the decoder.
class DecoderChangeQueue {
public:
    // A change gets the bytes from the range start to where the stream goes on after it, which
    // the PTS/DTS restamping needs when it is reset in the middle of a pass.
    using Change = std::function<void(CDecodeStream&, std::uint64_t bytesFromRangeStart)>;

    // From now on changes are taken; what was queued before is forgotten.
    void open();
    // false when changes are not taken (not open, or closed): the decoder is then nobody's, and
    // the caller changes it itself.
    bool push(Change change);
    // Makes the changes queued so far; with closing, no change is taken after them.
    void apply(CDecodeStream* decoder, std::uint64_t bytesFromRangeStart, bool closing = false);

private:
    std::mutex m_mutex;
    std::vector<Change> m_changes;
    bool m_open = false;
};

}  // namespace zem::engine
