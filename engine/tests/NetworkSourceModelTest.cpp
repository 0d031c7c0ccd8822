// The network input as the playback tab examines it before a play: it listens on loopback, and
// once more than 5 MiB have come the stream's packet size and bitrate are measured through the
// decoder and shown in the information tree.

#include "DatagramCapture.h"

#include "engine/DecoderWithTrees.h"
#include "engine/DvbIpSendThread.h"
#include "engine/FileInformationTree.h"
#include "engine/NetworkSourceModel.h"

#include "streamlens/tests/support/RecordingViews.h"
#include "streamlens/tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace zem::engine;
using namespace zem::engine::test;
using streamlens::test::Bytes;
using streamlens::test::RecordingTree;

// Sends data once, paced at bitrate, to 127.0.0.1:port.
class OneShotSender {
public:
    OneShotSender(const Bytes& data, int port, bool rtp, int bitrate)
    {
        m_sender.setDestination(0x7F000001, port, rtp ? 1 : 0);
        m_sender.setRate(bitrate, 188);
        EXPECT_EQ(m_sender.start(), 1);
        Bytes buffer(512 + data.size());
        std::copy(data.begin(), data.end(), buffer.begin() + 512);
        EXPECT_EQ(m_sender.write(buffer.data() + 512, static_cast<unsigned>(data.size())), 1);
        m_sender.endOfInput();
    }
    ~OneShotSender() { m_sender.stop(); }

private:
    CDvbIpSendThread m_sender;
};

// Examination ticks until it is done, as the tab's timer would make them.
bool examineUntilDone(NetworkSourceModel& model, CDecodeStream& decoder)
{
    for (int tick = 0; tick < 600; ++tick) {
        if (model.examine(decoder))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

struct ExaminationCase {
    const char* name;
    NetworkSourceModel::Protocol protocol;
};

class NetworkExamination : public testing::TestWithParam<ExaminationCase> {};

// A real stream at 5 Mbit/s, sent faster than that so that the test does not wait for it: its
// packet size and the bitrate its clock references give.
TEST_P(NetworkExamination, FindsPacketSizeAndBitrate)
{
    const std::string input = std::string(ZEM_STREAMS_DIR) + "/cbr5m_mpeg2_mp2.ts";
    ASSERT_TRUE(streamlens::test::fileExists(input)) << input << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
    const Bytes stream = streamlens::test::readFile(input);

    DecoderWithTrees<RecordingTree> decoder;
    NetworkSourceModel model;
    const int port = freeUdpPort();
    model.setSource(GetParam().protocol, port);
    ASSERT_TRUE(model.open(decoder.decoder)) << model.error();
    EXPECT_TRUE(model.isOpen());
    EXPECT_TRUE(model.isExamining());
    // Nothing has come yet: nothing is examined.
    EXPECT_FALSE(model.examine(decoder.decoder));

    const OneShotSender sender(stream, port, GetParam().protocol == NetworkSourceModel::Protocol::Rtp, 40'000'000);
    ASSERT_TRUE(examineUntilDone(model, decoder.decoder));
    EXPECT_FALSE(model.isExamining());
    EXPECT_TRUE(model.isOpen());
    ASSERT_TRUE(model.isValid());
    EXPECT_EQ(model.packetSize(), 188);
    EXPECT_NEAR(model.bitrate(), 5'000'000, 5'000);

    RecordingTree tree;
    FileInformationTree::show(model, tree);
    const std::string root = std::string(NetworkSourceModel::protocolName(GetParam().protocol)) + " - port " + std::to_string(port);
    const std::string bitrate = FileInformationTree::bitrateText(model.measuredBitrate());
    EXPECT_EQ(tree.dump(), root + "\n  Packet size: 188\n  " + bitrate + "\n");

    model.close();
    EXPECT_FALSE(model.isOpen());
    EXPECT_FALSE(model.isValid());
}

INSTANTIATE_TEST_SUITE_P(Protocols, NetworkExamination,
                         testing::Values(ExaminationCase{"Udp", NetworkSourceModel::Protocol::Udp},
                                         ExaminationCase{"Rtp", NetworkSourceModel::Protocol::Rtp}),
                         [](const testing::TestParamInfo<ExaminationCase>& param) { return param.param.name; });

// Packets without a clock reference give no bitrate: the stream is not valid and gets 40 Mbit/s.
TEST(NetworkExaminationWithoutPcr, IsNotValid)
{
    Bytes stream;
    for (int i = 0; i < 40'000; ++i) {
        const Bytes p = streamlens::test::packet(0x100, i, 188, 0x11);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    DecoderWithTrees<RecordingTree> decoder;
    NetworkSourceModel model;
    const int port = freeUdpPort();
    model.setSource(NetworkSourceModel::Protocol::Udp, port);
    ASSERT_TRUE(model.open(decoder.decoder)) << model.error();
    RecordingTree tree;
    FileInformationTree::show(model, tree);
    EXPECT_EQ(tree.dump(), "UDP - port " + std::to_string(port) + "\n  No valid stream detected\n");

    const OneShotSender sender(stream, port, false, 40'000'000);
    ASSERT_TRUE(examineUntilDone(model, decoder.decoder));
    EXPECT_FALSE(model.isValid());
    EXPECT_EQ(model.bitrate(), NetworkSourceModel::kFallbackBitrate);
    FileInformationTree::show(model, tree);
    EXPECT_EQ(tree.dump(), "UDP - port " + std::to_string(port) + "\n  No valid stream detected\n");
}

// A port another socket holds cannot be listened on: the input stays closed and says why, naming
// the protocol chosen and where it would have listened.
TEST(NetworkInputOpen, PortInUseIsRefusedNamingTheInput)
{
    const DatagramCapture holder;
    DecoderWithTrees<RecordingTree> decoder;
    NetworkSourceModel model;
    model.setSource(NetworkSourceModel::Protocol::Rtp, holder.port());
    EXPECT_FALSE(model.open(decoder.decoder));
    EXPECT_FALSE(model.isOpen());
    const std::string port = std::to_string(holder.port());
    EXPECT_EQ(model.error().rfind("RTP on every address, port " + port + ": ", 0), 0u) << model.error();

    NetworkInput loopback;
    loopback.address = 0x7F000001;
    loopback.port = holder.port();
    loopback.rtp = false;
    model.setInput(loopback);
    EXPECT_FALSE(model.open(decoder.decoder));
    EXPECT_EQ(model.error().rfind("UDP on 127.0.0.1, port " + port + ": ", 0), 0u) << model.error();
}

// How the input is named: protocol, address (or every address) and port, and the interface only
// where a multicast group is joined on it.
TEST(NetworkInputText, NamesProtocolAddressPortAndInterface)
{
    const struct {
        NetworkInput input;
        const char* text;
    } cases[] = {
        {{0, 1234, true, ""}, "RTP on every address, port 1234"},
        {{0x7F000001, 5000, false, "lo"}, "UDP on 127.0.0.1, port 5000"},
        {{0xEF010203, 1234, false, "eth0"}, "UDP on 239.1.2.3, port 1234, interface eth0"},
        {{0xEF010203, 1234, true, ""}, "RTP on 239.1.2.3, port 1234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeNetworkInput(c.input), c.text);
}

}  // namespace
