/*
 * Tests how the daemon handles requests when one board's endpoint 0 stops answering. GatedBackend
 * sits between an emulated board and a DriverDevice, and blocks control transfers with a chosen
 * bRequest until open() is called. The StalledDevice fixture serves board 0 through that gate and
 * board 1 directly. PipeliningClient writes several encoded requests at once over the raw socket
 * and parses the replies with a ReplyParser, so reply order can be checked. The tests follow the
 * same order: hold(), send, waitUntilHeld(), check other traffic, then open().
 */
#include "ForwardingBackend.h"
#include "ServerFixture.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <mutex>

namespace qvusb::test {
namespace {

// An emulated board whose control transfers with one bRequest hang until the test lets them go:
// a device that stops answering endpoint 0, without a wait of the length of a real time limit.
class GatedBackend final : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;

    // Arms the gate so that later transfers with this bRequest block; transfers already waiting
    // keep waiting until the next open().
    void hold(std::uint8_t request)
    {
        std::lock_guard lock(m_mutex);
        m_request = request;
        m_open = false;
    }
    // The predicate reads m_holding under the same mutex that controlTransfer raises it under
    // before notifying, so a transfer parked before this call is still seen and the wakeup cannot
    // be missed.
    void waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding > 0; });
    }
    // Releases every held transfer and lets all later ones through until hold() is called again;
    // notify_all wakes both held transfers and any waitUntilHeld caller.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    ControlResult controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                  std::chrono::milliseconds timeout) override
    {
        {
            std::unique_lock lock(m_mutex);
            // m_request starts at -1, which no uint8_t bRequest can equal, so a gate that was
            // never armed matches nothing.
            if (request == m_request && !m_open) {
                // The count is raised and announced before waiting, which is the condition
                // waitUntilHeld looks for.
                ++m_holding;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_open; });
                --m_holding;
            }
        }
        // The lock is dropped before forwarding, so a slow forwarded transfer never blocks hold(),
        // open() or other transfers through the gate.
        return ForwardingBackend::controlTransfer(requestType, request, value, index, data, length, timeout);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Declared int rather than uint8_t so that -1 can mean no request is gated.
    int m_request = -1;
    bool m_open = true;
    // Number of transfers parked in the gate right now.
    int m_holding = 0;
};

// A client that sends several requests at once and reads the replies as they come: the
// library's channel expects exactly one reply per request and refuses anything beyond it.
class PipeliningClient {
public:
    ~PipeliningClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connect(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path that fills sun_path leaves no room for the terminator copied below, so it is
        // refused.
        if (path.size() >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // m_fd is kept even when connect fails, and the destructor closes it.
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }

    bool send(const std::vector<std::uint8_t>& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a peer hang-up into a failed send instead of a SIGPIPE that would
            // end the test process.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Waits at most `limit` for each piece of data; returns what arrived by then.
    std::vector<ReplyParser::Frame> receive(std::size_t count, std::chrono::milliseconds limit)
    {
        std::vector<ReplyParser::Frame> frames;
        std::uint8_t buffer[4096];
        while (frames.size() < count) {
            pollfd ready{m_fd, POLLIN, 0};
            // A timeout (0) or an error (-1) ends the loop and returns the frames gathered so far.
            if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1)
                break;
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            std::size_t used = 0;
            // One read may carry several frames, so feed is called until every received byte is
            // consumed, and each completed frame is collected.
            while (used < static_cast<std::size_t>(got)) {
                used += m_parser.feed(buffer + used, static_cast<std::size_t>(got) - used);
                // A framing error stops reading and returns only the frames parsed before it.
                if (m_parser.error() != FrameError::None)
                    return frames;
                if (m_parser.hasFrame())
                    frames.push_back(m_parser.takeFrame());
            }
        }
        return frames;
    }

private:
    int m_fd = -1;
    ReplyParser m_parser;
};

// Concatenates one encoded request per (code, outputCapacity) pair, each with no input payload, so
// that several requests can go out in a single send.
std::vector<std::uint8_t> requests(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& codes)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& [code, capacity] : codes) {
        RequestHeader header;
        header.code = code;
        header.outputCapacity = capacity;
        const auto frame = encodeRequest(header, nullptr, 0);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// Board 0 is served through a GatedBackend and its own DriverDevice, and board 1 through the
// driver that EmulatedBoards made for it.
class StalledDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = makePrivateDirectory();
        ASSERT_FALSE(m_root.empty());
        std::string error;
        ASSERT_TRUE(m_directory.prepare({m_root, ""}, error)) << error;
        m_boards = std::make_unique<EmulatedBoards>(std::vector<std::uint16_t>{44, 52}, m_root, DriverConfig{5000ms, 0ms});
        // Board 0 is driven through the gate instead of directly.
        m_gate = std::make_unique<GatedBackend>(*m_boards->boards()[0].device);
        m_gatedDriver = std::make_unique<DriverDevice>(*m_gate, DriverConfig{5000ms, 0ms});
        // The gated driver is started here because the server is given this driver for board 0
        // instead of the board's own.
        ASSERT_EQ(m_gatedDriver->start(), STATUS_SUCCESS);
        ASSERT_TRUE(m_boards->start(error, false)) << error;
        ASSERT_TRUE(m_server.initialise(error)) << error;
        ASSERT_TRUE(m_server.server().addDevice(m_boards->boards()[0].devicePath, *m_gatedDriver, error)) << error;
        ASSERT_TRUE(
            m_server.server().addDevice(m_boards->boards()[1].devicePath, *m_boards->boards()[1].driver, error))
            << error;
        m_server.start();
    }

    void TearDown() override
    {
        // Held transfers are released first; otherwise stopping the server would wait on a request
        // blocked in the gate.
        if (m_gate)
            m_gate->open();
        m_server.stop();
        // The server is stopped before the gated driver is released, and that driver is released
        // before the gate it was built on.
        m_gatedDriver.reset();
        m_boards.reset();
        m_gate.reset();
        std::filesystem::remove_all(m_root);
    }

    void connect(SocketChannel& channel, std::size_t board)
    {
        // A board's socket is the runtime directory's file for the name derived from its device
        // path.
        const std::string socket = m_directory.fileFor(qvSocketNameForPath(m_boards->boards()[board].devicePath));
        ASSERT_EQ(channel.connect(socket, kTimeout), ChannelResult::Ok);
    }

    static std::vector<std::uint8_t> request(std::uint32_t code, std::uint32_t capacity)
    {
        RequestHeader header;
        header.code = code;
        header.outputCapacity = capacity;
        return encodeRequest(header, nullptr, 0);
    }

    std::string m_root;
    RuntimeDirectory m_directory;
    std::unique_ptr<EmulatedBoards> m_boards;
    std::unique_ptr<GatedBackend> m_gate;
    std::unique_ptr<DriverDevice> m_gatedDriver;
    ServerThread m_server{m_directory};
};

TEST_F(StalledDevice, AHangingRequestHoldsOnlyItsOwnConnection)
{
    // The gate is armed before connecting, so the first reset sent to board 0 blocks.
    m_gate->hold(kVendorResetDevice);
    PipeliningClient stalled;
    ASSERT_TRUE(stalled.connect(m_directory.fileFor(qvSocketNameForPath(m_boards->boards()[0].devicePath))));
    // Two requests sent back to back: the second must wait for the first and be answered after it.
    ASSERT_TRUE(stalled.send(requests({{IOCTL_QV_RESET_DEVICE, 0}, {IOCTL_QV_GET_DRIVER_VERSION, 4}})));
    // From here the reset on this connection is parked in the gate.
    m_gate->waitUntilHeld();

    // The other device and another connection to the same device are answered meanwhile.
    SocketChannel other;
    connect(other, 1);
    ChannelReply reply;
    ASSERT_EQ(other.control(IOCTL_QV_GET_FPGA_STATE, {}, 1, reply, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    SocketChannel sameDevice;
    connect(sameDevice, 0);
    ASSERT_EQ(sameDevice.control(IOCTL_QV_GET_DEVICE_RELEASE, {}, 2, reply, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.output, (std::vector<std::uint8_t>{2, 0}));

    // Nothing has come back on the stalled connection yet.
    EXPECT_TRUE(stalled.receive(1, 50ms).empty());
    // Releasing the gate lets the reset finish, and the version request queued behind it on the
    // same connection is answered after it.
    m_gate->open();
    const auto replies = stalled.receive(2, kTimeout);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].header.status, STATUS_SUCCESS);
    EXPECT_TRUE(replies[0].body.empty());
    EXPECT_EQ(replies[1].header.status, STATUS_SUCCESS);
    EXPECT_EQ(replies[1].body, (std::vector<std::uint8_t>{4, 5, 0, 0}));
}

TEST_F(StalledDevice, AClientThatLeavesDuringItsRequestReleasesTheDeviceAfterwards)
{
    m_gate->hold(kVendorResetDevice);
    {
        SocketChannel leaving;
        connect(leaving, 0);
        const auto bytes = request(IOCTL_QV_RESET_DEVICE, 0);
        ASSERT_EQ(leaving.sendBytes(bytes.data(), bytes.size(), kTimeout), ChannelResult::Ok);
        m_gate->waitUntilHeld();
        // While its request hangs, the leaving client holds the device's only open handle.
        EXPECT_EQ(m_gatedDriver->openCount(), 1u);
    }
    // The client has already disconnected by this point; its reset completes only now.
    m_gate->open();
    // The handle is closed once the request has ended and the hang-up has been seen.
    SocketChannel next;
    connect(next, 0);
    ChannelReply reply;
    ASSERT_EQ(next.control(IOCTL_QV_GET_DRIVER_VERSION, {}, 4, reply, kTimeout), ChannelResult::Ok);
    // The new connection holds its own handle, so the count returns to 1 only once the leaver's
    // handle is closed; this polls for up to about 5 s (500 × 10 ms).
    for (int i = 0; i < 500 && m_gatedDriver->openCount() != 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m_gatedDriver->openCount(), 1u);
}

TEST_F(StalledDevice, StopWaitsForTheRequestInProgress)
{
    m_gate->hold(kVendorResetDevice);
    SocketChannel stalled;
    connect(stalled, 0);
    const auto bytes = request(IOCTL_QV_RESET_DEVICE, 0);
    ASSERT_EQ(stalled.sendBytes(bytes.data(), bytes.size(), kTimeout), ChannelResult::Ok);
    m_gate->waitUntilHeld();
    // Stop is requested while the reset is still parked; the gate then opens so the request can
    // finish before stop() returns.
    m_server.server().requestStop();
    m_gate->open();
    m_server.stop();
    // Every handle is closed and the driver is idle: it can be stopped at once.
    EXPECT_EQ(m_gatedDriver->openCount(), 0u);
    m_gatedDriver->stop();
    EXPECT_FALSE(m_gatedDriver->isReady());
}


TEST_F(Server, PipelinedRequestsOfManyClientsAreAnsweredInOrder)
{
    constexpr int kClients = 8;
    constexpr std::size_t kRequests = 60;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> codes;
    // Even indices ask for the driver version with a capacity of 4, and odd ones for the device
    // release with 2, so each reply's body shows which request it answers.
    for (std::size_t i = 0; i < kRequests; ++i)
        codes.emplace_back(i % 2 == 0 ? std::pair{IOCTL_QV_GET_DRIVER_VERSION, 4u}
                                      : std::pair{IOCTL_QV_GET_DEVICE_RELEASE, 2u});
    const std::vector<std::uint8_t> burst = requests(codes);
    std::vector<std::vector<ReplyParser::Frame>> received(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // Clients alternate between the two boards (c % 2), four per board, and each sends all 60
        // requests in one burst before reading any reply.
        clients.emplace_back([&, c] {
            PipeliningClient client;
            // received[c] is written only by thread c and read only after join, so no lock is
            // needed.
            if (client.connect(socketOf(c % 2)) && client.send(burst))
                received[c] = client.receive(kRequests, kTimeout);
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int c = 0; c < kClients; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(received[c].size(), kRequests);
        const std::vector<std::uint8_t> version = {4, 5, 0, 0};
        const std::vector<std::uint8_t> release = {2, 0};
        for (std::size_t i = 0; i < kRequests; ++i) {
            EXPECT_EQ(received[c][i].header.status, STATUS_SUCCESS);
            EXPECT_EQ(received[c][i].body, i % 2 == 0 ? version : release) << i;
        }
    }
}

} // namespace
} // namespace qvusb::test
