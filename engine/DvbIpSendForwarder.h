#pragma once

// The DVB-over-IP sender as one of the forwarders the play and record engines feed: the stream's
// format becomes the sender's rate, a jump empties its ring, every block goes to its write. The
// output itself is started and stopped by its own front (the dialog, zemctl send), not by the
// engines, so start, stop and pause do nothing here.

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
};

}  // namespace zem::engine
