#pragma once

#include "engine/DvbIpRecvThread.h"
#include "engine/NetworkInput.h"

#include <cstdint>
#include <memory>
#include <string>

class CDecodeStream;

namespace zem::engine {

// The DVB-over-IP input as the playback tab's source before it plays: opened, it listens where its
// input says (every local address by default, or a multicast group); once enough has arrived,
// examination finds the stream's packet size and bitrate through the tab's decoder and the
// receiver goes again (the play makes its own, listening at the same place).
//
// Threads: the control thread (the tab's) only.
class NetworkSourceModel {
public:
    // Examination waits for more than this much and reads it through the decoder.
    static constexpr std::uint64_t kExamineBytes = 5'242'880;
    // The bitrate of a stream whose bitrate could not be measured.
    static constexpr double kFallbackBitrate = 40'000'000;
    // The examination period of the tab (timer 64).
    static constexpr int kExaminePeriodMs = 500;

    enum class Protocol { Udp = 0, Rtp = 1 };
    // "UDP", "RTP": the tab's protocol choice and the first words of the information tree.
    static const char* protocolName(Protocol protocol);

    NetworkSourceModel();
    ~NetworkSourceModel();
    NetworkSourceModel(const NetworkSourceModel&) = delete;
    NetworkSourceModel& operator=(const NetworkSourceModel&) = delete;

    // Where the input listens from the next open on.
    void setInput(const NetworkInput& input) { m_input = input; }
    // Protocol and port, the address and interface kept.
    void setSource(Protocol protocol, int port);
    const NetworkInput& input() const { return m_input; }
    Protocol protocol() const { return m_input.rtp ? Protocol::Rtp : Protocol::Udp; }
    int port() const { return m_input.port; }

    // Starts listening, with the decoder's stream and lists reset for the examination; false when
    // the port cannot be listened on (error() says why) and the input stays closed.
    bool open(CDecodeStream& decoder);
    // Stops listening; the stream is not valid any more.
    void close();
    bool isOpen() const { return m_open; }
    // Listening and not yet examined.
    bool isExamining() const { return m_receiver != nullptr; }
    const std::string& error() const { return m_error; }

    // One tick of the examination: nothing while the receiver holds up to kExamineBytes; then the
    // bytes are read through decoder, the receiver goes and the figures are set. true once done.
    bool examine(CDecodeStream& decoder);

    bool isValid() const { return m_valid; }
    int packetSize() const { return m_packetSize; }
    // What the clock references gave, 0 when none.
    double measuredBitrate() const { return m_measuredBitrate; }
    // The measured bitrate, or kFallbackBitrate for a stream that is not valid.
    double bitrate() const { return m_bitrate; }

private:
    NetworkInput m_input;
    bool m_open = false;
    std::unique_ptr<CDvbIpRecvThread> m_receiver;
    std::string m_error;
    bool m_valid = false;
    int m_packetSize = 0;
    double m_measuredBitrate = 0;
    double m_bitrate = kFallbackBitrate;
};

}  // namespace zem::engine
