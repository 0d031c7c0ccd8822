#pragma once

// The DVB-over-IP sender as one of the forwarders the play and record engines feed: the stream's
// format becomes the sender's rate, a jump empties its ring, every block goes to its write. The
// output itself is started and stopped by its own front (the dialog, zemctl send), not by the
// engines, so start, stop and pause do nothing here.
//
// The pages hand on the decoder's packet size, which is 0 while it searches for sync. To the
// sender a packet size is a promise about the bytes in its ring (a new one empties it), so a 0
// here means "not known just now": the size known before stays. Only before any size is known
// does 0 reach the sender, which reads it as 188.

#include "engine/DvbIpSendThread.h"
#include "engine/StreamForwarder.h"

namespace zem::engine {

class DvbIpSendForwarder : public StreamForwarder {
public:
    explicit DvbIpSendForwarder(CDvbIpSendThread& sender) : m_sender(sender) {}

    void setStreamFormat(double bitrate, int packetSize) override;
    void start() override {}
    void stop() override {}
    void setPaused(bool) override {}
    void reset() override { m_sender.reset(); }
    // A block the ring cannot take is dropped: the board must not wait for the network.
    void data(std::uint8_t* block, std::size_t length, std::size_t headroom) override;

private:
    CDvbIpSendThread& m_sender;
    unsigned m_knownPacketSize = 0;  // control thread; 0 until a size was given
};

}  // namespace zem::engine
