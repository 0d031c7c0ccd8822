// zemctl send and zemctl receive: their command lines, and the real executables on loopback,
// against each other and against independent tools: ffprobe reads what send puts out, and
// receive records what ffmpeg sends.

#include "StreamChecks.h"
#include "TestSupport.h"

#include "zemctl/CommandLine.h"

#include "DatagramCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace zemctl;
using namespace zemctl::test;
using Kind = ParsedCommand::Kind;
using zem::engine::test::freeUdpPort;

// Splits on runs of whitespace with no quoting, so no argument in these test lines can contain a
// space; an empty line gives an empty vector.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(NetworkCommandLine, SendTakesItsAddressAndOptions)
{
    ParsedCommand c = CommandLine::parse(split("send a.ts udp://127.0.0.1:1234"));
    ASSERT_EQ(c.kind, Kind::Send) << c.error;
    EXPECT_EQ(c.send.file, "a.ts");
    EXPECT_EQ(c.send.destination.address, 0x7F000001u);
    EXPECT_EQ(c.send.destination.port, 1234);
    EXPECT_FALSE(c.send.rtp);
    EXPECT_FALSE(c.send.bitrate.has_value());

    c = CommandLine::parse(split("send a.ts rtp://239.1.2.3:5000 --bitrate 5000000 --loop --ttl 4 --interface lo --json"));
    ASSERT_EQ(c.kind, Kind::Send) << c.error;
    EXPECT_TRUE(c.send.rtp) << "rtp:// implies RTP";
    EXPECT_EQ(c.send.destination.address, 0xEF010203u);
    EXPECT_EQ(c.send.bitrate, 5'000'000u);
    EXPECT_TRUE(c.send.loop);
    EXPECT_EQ(c.send.ttl, 4);
    EXPECT_EQ(c.send.interfaceName, "lo");
    EXPECT_TRUE(c.send.json);

    c = CommandLine::parse(split("send a.ts udp://localhost:7 --rtp"));
    ASSERT_EQ(c.kind, Kind::Send) << c.error;
    EXPECT_TRUE(c.send.rtp);
    EXPECT_EQ(c.send.destination.address, 0x7F000001u);
}

TEST(NetworkCommandLine, ReceiveTakesItsAddressAndOptions)
{
    // A bare @ with no host means listen on every local address, stored as 0.
    ParsedCommand c = CommandLine::parse(split("receive rtp://@:1234 out.ts --seconds 10 --json"));
    ASSERT_EQ(c.kind, Kind::Receive) << c.error;
    EXPECT_EQ(c.receive.source.address, 0u) << "every local address";
    EXPECT_EQ(c.receive.source.port, 1234);
    EXPECT_TRUE(c.receive.rtp);
    EXPECT_EQ(c.receive.seconds, 10u);
    EXPECT_EQ(c.receive.output, "out.ts");

    // A multicast group after @ is stored as the source address, which is what makes --interface
    // acceptable.
    c = CommandLine::parse(split("receive udp://@239.0.0.1:1234 out.ts --interface eth0"));
    ASSERT_EQ(c.kind, Kind::Receive) << c.error;
    EXPECT_EQ(c.receive.source.address, 0xEF000001u);
    EXPECT_EQ(c.receive.interfaceName, "eth0");
    EXPECT_FALSE(c.receive.rtp);
}

// reason only has to occur somewhere in the parser's error text, so the cases pin its key words
// without freezing the whole message.
struct RefusedLine {
    const char* name;
    const char* line;
    const char* reason;
};

class NetworkCommandLineRefused : public testing::TestWithParam<RefusedLine> {};

TEST_P(NetworkCommandLineRefused, SaysWhy)
{
    const ParsedCommand c = CommandLine::parse(split(GetParam().line));
    EXPECT_EQ(c.kind, Kind::Invalid);
    EXPECT_TRUE(contains(c.error, GetParam().reason)) << c.error;
}

// The port and option cases probe both edges: 0 and 65536 fail on either side of 1 to 65535, and
// bitrate 99999 fails one below the minimum of 100000; --ttl and --interface fail only because
// their addresses are not multicast.
INSTANTIATE_TEST_SUITE_P(
    Lines, NetworkCommandLineRefused,
    testing::Values(RefusedLine{"NoDestination", "send a.ts", "FILE and DEST are needed"},
                    RefusedLine{"NoScheme", "send a.ts 127.0.0.1:1234", "is not an address of the form udp://HOST:PORT"},
                    RefusedLine{"NoPort", "send a.ts udp://127.0.0.1", "has no port"},
                    RefusedLine{"PortZero", "send a.ts udp://127.0.0.1:0", "has no port from 1 to 65535"},
                    RefusedLine{"PortTooHigh", "send a.ts udp://127.0.0.1:65536", "has no port from 1 to 65535"},
                    RefusedLine{"NoHost", "send a.ts udp://:1234", "names no host to send to"},
                    RefusedLine{"UnknownHost", "send a.ts udp://no.such.host.invalid:1234", "neither an IPv4 address nor a known host"},
                    RefusedLine{"BitrateTooLow", "send a.ts udp://127.0.0.1:1234 --bitrate 99999", "--bitrate must be from 100000"},
                    RefusedLine{"BitrateWithoutValue", "send a.ts udp://127.0.0.1:1234 --bitrate", "--bitrate needs a value"},
                    RefusedLine{"TtlZero", "send a.ts udp://239.1.1.1:1234 --ttl 0", "--ttl must be from 1 to 255"},
                    RefusedLine{"TtlForUnicast", "send a.ts udp://127.0.0.1:1234 --ttl 5", "for multicast destinations"},
                    RefusedLine{"LoopTwice", "send a.ts udp://127.0.0.1:1234 --loop --loop", "--loop given twice"},
                    RefusedLine{"UnknownOption", "send a.ts udp://127.0.0.1:1234 --passes 2", "unknown option --passes"},
                    RefusedLine{"NoOutput", "receive udp://@:1234", "SOURCE and OUT are needed"},
                    RefusedLine{"SecondsZero", "receive udp://@:1234 o.ts --seconds 0", "--seconds must be from 1 to 86400"},
                    RefusedLine{"InterfaceForUnicast", "receive udp://127.0.0.1:1234 o.ts --interface lo", "for multicast groups"}),
    [](const testing::TestParamInfo<RefusedLine>& param) { return std::string(param.param.name); });

// Waits (bounded) until some process listens on UDP port `port` of 127.0.0.1 or every address.
bool waitForUdpListener(int port)
{
    // /proc/net/udp shows the local port as four uppercase hex digits after a colon, so port 1234
    // is searched for as ":04D2 ". The trailing space, matched against the field with a space
    // appended, keeps the match to the whole port, and it matches on any local address.
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    // 500 rounds of 10 ms bound the wait at about five seconds.
    for (int i = 0; i < 500; ++i) {
        std::ifstream table("/proc/net/udp");
        std::string line;
        // The first line of the table is its header.
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            // The first field is the slot number and the second is local address:port.
            fields >> slot >> local;
            if (contains(local + " ", wanted))
                return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Ctrl+C to a receive once its sender is done: everything sent has arrived by then, and a stopped
// receive writes what has arrived.
ProcessResult stopReceive(ChildProcess& receiver)
{
    ::kill(receiver.pid(), SIGINT);
    // Sending SIGINT only after the sender has returned relies on everything sent being in by
    // then; the receive writes its file and summary on the way out.
    return receiver.wait();
}

// The number after "key": in a JSON text, -1 when there is none.
long long jsonNumber(const std::string& json, const std::string& key)
{
    // The pattern is the key, a colon and one space, the layout JsonWriter prints, and only the
    // first occurrence counts.
    const std::string quoted = "\"" + key + "\": ";
    const std::size_t at = json.find(quoted);
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + quoted.size()));
}

class NetworkCommands : public testing::Test {
protected:
    void SetUp() override
    {
        m_stream = streamFile("cbr5m_mpeg2_mp2.ts");
        ASSERT_TRUE(fileExists(m_stream)) << m_stream << " is missing; run scripts/make-test-streams.sh " ZEM_STREAMS_DIR;
    }

    TempDir m_dir;
    std::string m_stream;
};

// Each scheme runs receive, then send, over loopback. 6245172 bytes is 33219 packets of 188, and
// the summary counts and the byte-for-byte comparison prove nothing was lost, doubled, reordered
// or altered.
TEST_F(NetworkCommands, SendToReceiveGivesTheFileBackWithItsCounts)
{
    for (const char* scheme : {"udp", "rtp"}) {
        SCOPED_TRACE(scheme);
        const int port = freeUdpPort();
        const std::string address = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
        const std::string out = m_dir.path(std::string(scheme) + ".ts");
        ChildProcess receiver;
        ASSERT_TRUE(receiver.start(zemctlCommand({"receive", address, out, "--json"})));
        // The receive must be bound before send starts: a UDP datagram that arrives at a port
        // nobody listens on is dropped.
        ASSERT_TRUE(waitForUdpListener(port));
        const ProcessResult sent = runZemctl({"send", m_stream, address, "--bitrate", "25000000"});
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_TRUE(contains(sent.out, "sent 6245172 bytes")) << sent.out;
        const ProcessResult received = stopReceive(receiver);
        ASSERT_EQ(received.exitCode, 0) << received.err;
        EXPECT_TRUE(contains(received.out, "\"lost\": 0,")) << received.out;
        EXPECT_TRUE(contains(received.out, "\"duplicates\": 0,")) << received.out;
        EXPECT_TRUE(contains(received.out, "\"resyncs\": 0,")) << received.out;
        EXPECT_TRUE(contains(received.out, "\"bytesWritten\": 6245172,")) << received.out;
        EXPECT_TRUE(readFile(out) == readFile(m_stream)) << "the received file differs";
    }
}

TEST_F(NetworkCommands, AFileSmallerThanThePrefillGoesOutWhole)
{
    // 752000 bytes is 4000 packets, so the whole file fits in the sender's prefill before pacing
    // begins.
    const std::string small = dataFile("test-143.ts");  // 752000 bytes, far below 15 MiB
    const int port = freeUdpPort();
    const std::string address = "udp://127.0.0.1:" + std::to_string(port);
    const std::string out = m_dir.path("small.ts");
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(zemctlCommand({"receive", address, out})));
    ASSERT_TRUE(waitForUdpListener(port));
    const ProcessResult sent = runZemctl({"send", small, address, "--bitrate", "20000000"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    const ProcessResult received = stopReceive(receiver);
    ASSERT_EQ(received.exitCode, 0) << received.err;
    EXPECT_TRUE(readFile(out) == readFile(small)) << "the received file differs";
}

// Two sends one after the other: the second starts with a new synchronisation source and its
// sequence anywhere; the receive follows it instead of dropping it as late.
TEST_F(NetworkCommands, ReceiveFollowsASenderThatStartsAgain)
{
    const std::string small = dataFile("test-143.ts");
    const int port = freeUdpPort();
    const std::string address = "rtp://127.0.0.1:" + std::to_string(port);
    const std::string out = m_dir.path("twice.ts");
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(zemctlCommand({"receive", address, out, "--json"})));
    ASSERT_TRUE(waitForUdpListener(port));
    // The second send starts with a new source and a sequence number unrelated to the first, which
    // the receive must count as one resync and not as late or lost packets.
    for (int run = 0; run < 2; ++run) {
        const ProcessResult sent = runZemctl({"send", small, address, "--bitrate", "20000000"});
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
    }
    const ProcessResult received = stopReceive(receiver);
    ASSERT_EQ(received.exitCode, 0) << received.err;
    EXPECT_TRUE(contains(received.out, "\"resyncs\": 1,")) << received.out;
    EXPECT_TRUE(contains(received.out, "\"late\": 0,")) << received.out;
    EXPECT_TRUE(contains(received.out, "\"lost\": 0,")) << received.out;
    Bytes twice = readFile(small);
    twice.insert(twice.end(), twice.begin(), twice.end());
    EXPECT_TRUE(readFile(out) == twice) << "the received file differs";
}

TEST_F(NetworkCommands, FfprobeReadsWhatSendPutsOut)
{
    if (findInPath("ffprobe").empty())
        GTEST_SKIP() << "ffprobe is not installed (scripts/setup-deps.sh installs ffmpeg)";
    for (const char* scheme : {"udp", "rtp"}) {
        SCOPED_TRACE(scheme);
        const int port = freeUdpPort();
        // A fresh free port per scheme keeps the two rounds from hearing each other.
        const std::string address = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
        // ffprobe ends once it has read 600 packets (of some 670 in the stream's 10 s: 25 pictures
        // and about 42 audio frames a second); its timeout only bounds a test that fails.
        ChildProcess probe;
        ASSERT_TRUE(probe.start({"ffprobe", "-v", "debug", "-show_streams", "-show_packets", "-read_intervals", "%+#600",
                                 "-timeout", "60000000",
                                 address + (std::string(scheme) == "udp" ? "?timeout=60000000" : "")}));
        ASSERT_TRUE(waitForUdpListener(port));
        const ProcessResult sent = runZemctl({"send", m_stream, address, "--bitrate", "25000000"});
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        const ProcessResult probed = probe.wait();
        // Only the first 3000 characters of ffprobe's debug log are printed on failure, to keep
        // the output readable.
        EXPECT_TRUE(contains(probed.out, "codec_name=mpeg2video")) << probed.err.substr(0, 3000);
        EXPECT_TRUE(contains(probed.out, "codec_name=mp2")) << probed.err.substr(0, 3000);
        std::size_t packets = 0;
        // Each packet ffprobe shows opens a [PACKET] block, so counting the markers counts the
        // packets read.
        for (std::size_t at = probed.out.find("[PACKET]"); at != std::string::npos; at = probed.out.find("[PACKET]", at + 1))
            ++packets;
        EXPECT_EQ(packets, 600u);
        // At -v debug ffprobe logs this phrase on each continuity-counter gap it sees.
        EXPECT_FALSE(contains(probed.err, "Continuity check failed")) << probed.err.substr(0, 3000);
    }
}

// Here the receive is checked against another sender: ffmpeg copies the streams unchanged for 2 s
// at their own pace (-re).
TEST_F(NetworkCommands, ReceiveRecordsWhatFfmpegSends)
{
    if (findInPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup-deps.sh installs it)";
    struct Case {
        const char* scheme;
        const char* format;
        const char* options;
    };
    // pkt_size=1316 puts 7 packets of 188 bytes in each UDP datagram; rtp_mpegts wraps the
    // transport stream in RTP.
    for (const Case c : {Case{"udp", "mpegts", "?pkt_size=1316"}, Case{"rtp", "rtp_mpegts", ""}}) {
        SCOPED_TRACE(c.scheme);
        const int port = freeUdpPort();
        const std::string address = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port);
        const std::string out = m_dir.path(std::string(c.scheme) + "-ffmpeg.ts");
        ChildProcess receiver;
        ASSERT_TRUE(receiver.start(zemctlCommand({"receive", address, out, "--json"})));
        ASSERT_TRUE(waitForUdpListener(port));
        const ProcessResult sent = runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-t", "2",
                                               "-i", m_stream, "-c", "copy", "-f", c.format, address + c.options});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        const ProcessResult received = stopReceive(receiver);
        ASSERT_EQ(received.exitCode, 0) << received.err;
        EXPECT_TRUE(contains(received.out, "\"lost\": 0,")) << received.out;
        EXPECT_TRUE(contains(received.out, "\"malformed\": 0,")) << received.out;
        // The recording is checked by probing it, not by comparing bytes, since ffmpeg remuxes the
        // stream.
        const zem::engine::test::Probe probed = zem::engine::test::probe(out);
        EXPECT_EQ(probed.streams.size(), 2u) << "video and audio";
        EXPECT_EQ(probed.continuityFailures, 0u);
        for (const auto& [index, packets] : probed.streams)
            EXPECT_GT(packets.size(), 20u) << "stream " << index;
    }
}

// Both sides run until stopped: send with --loop, and receive without --seconds.
TEST_F(NetworkCommands, CtrlCStopsALoopingSendAndAnEndlessReceive)
{
    const int port = freeUdpPort();
    const std::string address = "rtp://127.0.0.1:" + std::to_string(port);
    const std::string out = m_dir.path("until-stopped.ts");
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(zemctlCommand({"receive", address, out})));
    ASSERT_TRUE(waitForUdpListener(port));
    ChildProcess sender;
    // The wait below gives up after 6000 rounds of 10 ms, about a minute.
    ASSERT_TRUE(sender.start(
        zemctlCommand({"send", dataFile("test-143.ts"), address, "--loop", "--bitrate", "20000000", "--json"})));
    // Looping a 752000-byte file: two passes have gone out once 1.6 MB have arrived.
    for (int i = 0; i < 6000 && !(fileExists(out) && readFile(out).size() > 1'600'000); ++i)
        std::this_thread::sleep_for(10ms);
    ::kill(sender.pid(), SIGINT);
    // A send stopped by SIGINT still exits with status 0 and reports "end": "stopped".
    const ProcessResult sent = sender.wait();
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_TRUE(contains(sent.out, "\"end\": \"stopped\"")) << sent.out;
    // The passes that left, not those read into the sender's ring ahead of the network.
    const long long bytesSent = jsonNumber(sent.out, "bytesSent");
    EXPECT_GE(bytesSent, 1'600'000) << sent.out;
    // Passes are counted from the bytes that actually left, by whole files: 1700000 bytes sent
    // makes 1700000 / 752000 = 2 passes.
    EXPECT_EQ(jsonNumber(sent.out, "passes"), bytesSent / 752000) << sent.out;
    ::kill(receiver.pid(), SIGINT);
    const ProcessResult received = receiver.wait();
    EXPECT_EQ(received.exitCode, 0) << received.err;
    // Without --json the receive prints its counts as one text line, and all of them must be zero.
    EXPECT_TRUE(contains(received.out, "lost 0, duplicates 0, late 0, reordered 0, resyncs 0")) << received.out;
    EXPECT_GT(readFile(out).size(), 1'600'000u);
}

// A failure at run time ends with status 1 and a message naming the cause; a command line the
// parser refuses ends with 2.
TEST_F(NetworkCommands, FailuresEndWithStatusOneAndAReason)
{
    const ProcessResult missing = runZemctl({"send", m_dir.path("none.ts"), "udp://127.0.0.1:9"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(contains(missing.err, "none.ts")) << missing.err;

    const std::string notTs = m_dir.path("text.ts");
    // 5000 bytes of 'x' contain no 0x47 sync pattern, so no transport stream is found.
    writeFile(notTs, Bytes(5000, 'x'));
    const ProcessResult garbage = runZemctl({"send", notTs, "udp://127.0.0.1:9"});
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_TRUE(contains(garbage.err, "no transport stream found")) << garbage.err;

    // Each says it once, in its own words, and nothing else.
    const ProcessResult interface = runZemctl({"send", m_stream, "udp://239.1.1.1:9", "--interface", "nosuch0"});
    EXPECT_EQ(interface.exitCode, 1);
    EXPECT_EQ(interface.err, "zemctl: send: udp://239.1.1.1:9: there is no network interface nosuch0\n");
    EXPECT_EQ(interface.out, "");

    // The capture keeps its port bound, so the receive's own bind fails and the system's error
    // text ends the message.
    zem::engine::test::DatagramCapture holder;  // a port in use
    const std::string held = "udp://127.0.0.1:" + std::to_string(holder.port());
    const ProcessResult busy = runZemctl({"receive", held, m_dir.path("o.ts"), "--seconds", "1"});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(busy.err, "zemctl: receive: " + held + ": cannot listen on 127.0.0.1:" + std::to_string(holder.port()) +
                            ": Address already in use\n");
    EXPECT_EQ(busy.out, "");

    // The output path lies in a directory that does not exist, so the file cannot be created.
    const ProcessResult unwritable =
        runZemctl({"receive", "udp://127.0.0.1:" + std::to_string(freeUdpPort()), m_dir.path("no/such/dir.ts")});
    EXPECT_EQ(unwritable.exitCode, 1);

    // The limited broadcast address without the permission to broadcast: the network takes none.
    const ProcessResult refused =
        runZemctl({"send", dataFile("test-143.ts"), "udp://255.255.255.255:9", "--bitrate", "20000000"});
    EXPECT_EQ(refused.exitCode, 1);
    const std::string reason = "zemctl: send: udp://255.255.255.255:9: the network refused every datagram: ";
    // The last line must begin with the reason: rfind('\n', size - 2) finds the newline before the
    // final line, and one past it is where that line starts. With a single line rfind gives npos,
    // npos + 1 wraps to 0, and the reason must begin the text.
    EXPECT_EQ(refused.err.rfind(reason), refused.err.rfind('\n', refused.err.size() - 2) + 1) << refused.err;
    // At most two lines: one optional trace line, then the reason.
    EXPECT_LE(std::count(refused.err.begin(), refused.err.end(), '\n'), 2) << "the trace says it once, then the reason";

    // --ttl with a unicast destination is a parser error, so status 2 and not 1.
    const ProcessResult wrong = runZemctl({"send", m_stream, "udp://127.0.0.1:9", "--ttl", "3"});
    EXPECT_EQ(wrong.exitCode, 2);
}

}  // namespace
