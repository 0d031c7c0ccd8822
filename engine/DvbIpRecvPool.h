#pragma once

// The receive buffers of the DVB-over-IP receiver: one block of kBufferCount buffers of
// kBufferSize bytes, allocated at start and released at stop. Buffers circulate between the free
// list, the receive thread (filling them), the filled queue and the reorder thread; nothing is
// allocated on the receive path.
//
// Threads: take, giveBack, appendFilled and takeFilled work under the pool's lock and may be
// called from the receive and reorder threads at once; allocate and release only while neither
// runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zem::engine {

struct DvbIpRecvBuffer {
    std::uint32_t sequenceNumber = 0;  // RTP sequence number, or the arrival number of bare UDP
    std::uint32_t source = 0;          // RTP synchronisation source; 0 for bare UDP
    std::uint8_t* data = nullptr;
    int length = 0;  // bytes received
    int capacity = 0;
    int payloadOffset = 0;  // where the stream bytes start (past the RTP header)
    int payloadLength = 0;
};

class DvbIpRecvPool {
public:
    static constexpr int kBufferCount = 21000;
    static constexpr int kBufferSize = 1532;

    bool allocate();
    void release();
    bool isAllocated() const { return m_block != nullptr; }

    // A free buffer's index, or -1 when none is free.
    int take();
    void giveBack(int index);
    DvbIpRecvBuffer& buffer(int index) { return m_buffers[static_cast<std::size_t>(index)]; }

    // The receive thread's side of the filled queue, and the reorder thread's: takeFilled moves
    // everything queued, in arrival order, to the end of out.
    void appendFilled(int index);
    void takeFilled(std::vector<int>& out);

private:
    std::mutex m_lock;
    std::unique_ptr<std::uint8_t[]> m_block;
    std::vector<DvbIpRecvBuffer> m_buffers;
    std::vector<int> m_free;
    std::vector<int> m_filled;
};

}  // namespace zem::engine
