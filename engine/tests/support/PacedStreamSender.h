#pragma once

// A sender on loopback as a test lab's source: CDvbIpSendThread pacing a stream, looped, at a
// given bitrate to 127.0.0.1:port, a thread of its own keeping the sender's ring topped up.

#include "engine/DvbIpSendThread.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace zem::engine::test {

class PacedStreamSender {
public:
    // Starts at once; false from isSending() when the sender did not start.
    PacedStreamSender(std::vector<std::uint8_t> stream, int port, bool rtp, int bitrate, unsigned packetSize = 188);
    ~PacedStreamSender();
    PacedStreamSender(const PacedStreamSender&) = delete;
    PacedStreamSender& operator=(const PacedStreamSender&) = delete;

    bool isSending() const { return m_started; }
    CDvbIpSendThread& sender() { return m_sender; }

private:
    void feed();

    std::vector<std::uint8_t> m_stream;
    CDvbIpSendThread m_sender;
    bool m_started = false;
    std::atomic<bool> m_feeding{true};
    std::thread m_feeder;
};

}  // namespace zem::engine::test
