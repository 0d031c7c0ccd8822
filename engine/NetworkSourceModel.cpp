/*
 * Holds the network source the station examines before a play. open() resets the decoder and
 * starts a receiver on m_input; examine() waits until more than kExamineBytes are buffered, runs
 * them through the decoder and stops the receiver; close() drops the receiver and puts bitrate,
 * packet size and validity back to their defaults. A bitrate the decoder cannot measure leaves
 * kFallbackBitrate in force.
 */
#include "engine/NetworkSourceModel.h"

#include "streamlens/DecodeStream.h"

#include <cmath>
#include <vector>

namespace zem::engine {

namespace {
// Bytes kept in front of every read for the decoder's carry-over, within a 1 MiB buffer.
constexpr std::size_t kReserve = 512;
constexpr std::size_t kBufferSize = 1 << 20;
}  // namespace

const char* NetworkSourceModel::protocolName(Protocol protocol)
{
    return protocol == Protocol::Rtp ? "RTP" : "UDP";
}

NetworkSourceModel::NetworkSourceModel() = default;

NetworkSourceModel::~NetworkSourceModel()
{
    close();
}

void NetworkSourceModel::setSource(Protocol protocol, int port)
{
    // The address and interface of m_input stay as they are.
    m_input.rtp = protocol == Protocol::Rtp;
    m_input.port = port;
}

bool NetworkSourceModel::open(CDecodeStream& decoder)
{
    close();
    m_error.clear();
    decoder.ResetStreamData();
    decoder.ResetListData(1, 1);
    m_receiver = startNetworkReceiver(m_input, m_error);
    if (!m_receiver)
        return false;
    m_open = true;
    return true;
}

void NetworkSourceModel::close()
{
    if (m_receiver)
        m_receiver->stop();
    m_receiver.reset();
    m_open = false;
    m_valid = false;
    m_packetSize = 0;
    m_measuredBitrate = 0;
    m_bitrate = kFallbackBitrate;
}

bool NetworkSourceModel::examine(CDecodeStream& decoder)
{
    // No receiver: the results stand as close() or an earlier examination left them.
    if (!m_receiver)
        return true;
    // false means call again later; nothing has been read.
    if (static_cast<std::uint64_t>(m_receiver->fill()) <= kExamineBytes)
        return false;

    std::vector<std::uint8_t> buffer(kBufferSize);
    decoder.ResetStreamData();
    decoder.ResetListData(1, 1);
    std::uint64_t total = 0;
    // Reads of up to kBufferSize − kReserve bytes until more than kExamineBytes came or the
    // receiver is empty.
    while (total <= kExamineBytes) {
        std::uint8_t* data = buffer.data() + kReserve;
        const int got = m_receiver->read(data, static_cast<unsigned>(kBufferSize - kReserve));
        if (got <= 0)
            break;
        total += static_cast<std::uint64_t>(got);
        long length = got;
        decoder.InsertStreamData(data, length, static_cast<long>(kReserve));
        decoder.CopyStreamData(buffer.data(), static_cast<long>(kReserve), buffer.data());
    }
    // The receiver ends after one examination; m_open stays true and a later examine() returns at
    // once.
    m_receiver->stop();
    m_receiver.reset();

    m_measuredBitrate = decoder.GetBitRate();
    m_packetSize = decoder.GetPacketSize();
    // NaN, infinity, zero or a negative rate count as unmeasured and fall back.
    m_valid = std::isfinite(m_measuredBitrate) && m_measuredBitrate > 0;
    if (!m_valid)
        m_measuredBitrate = 0;
    m_bitrate = m_valid ? m_measuredBitrate : kFallbackBitrate;
    return true;
}

}  // namespace zem::engine
