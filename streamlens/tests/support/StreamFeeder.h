#pragma once

// Drives a CDecodeStream the way the engines do: a buffer with a reserve in front of each block,
// InsertStreamData, the returned range used, then CopyStreamData.

#include "streamlens/DecodeStream.h"
#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TsBuilder.h"

#include <memory>
#include <vector>

namespace streamlens::test {

class StreamFeeder {
public:
    explicit StreamFeeder(long reserve = 208);

    CDecodeStream& decoder() { return m_decoder; }
    CPID_List& pids() { return *m_decoder.GetPacketDecoder().getPidList(); }
    RecordingTree& pidTree() { return m_pidTree; }
    RecordingTree& programTree() { return m_programTree; }

    // Feeds one block; appends the range the decoder returned to output(). Returns the decoder's result.
    int feed(const Bytes& block);
    // Feeds a stream cut into blocks of blockSize bytes (the last one shorter).
    void feedInBlocks(const Bytes& stream, std::size_t blockSize);
    // What the caller would have sent: every returned range, in order.
    const Bytes& output() const { return m_output; }
    void clearOutput() { m_output.clear(); }
    // The last InsertStreamData's returned range, relative to the block's start (may be negative
    // when the held tail was prepended).
    long lastOffset() const { return m_lastOffset; }
    long lastLength() const { return m_lastLength; }
    int lastCopyResult() const { return m_lastCopy; }

private:
    long m_reserve;
    CDecodeStream m_decoder;
    RecordingTree m_pidTree;
    RecordingTree m_programTree;
    Bytes m_buffer;
    Bytes m_output;
    long m_lastOffset = 0;
    long m_lastLength = 0;
    int m_lastCopy = 0;
};

}  // namespace streamlens::test
