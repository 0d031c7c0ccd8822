// The server in-process over two emulated boards (types 44 and 52) in a private runtime
// directory, with the client channel the tests talk through.
#pragma once

#include "DeviceServer.h"
#include "EmulatedBoards.h"
#include "ServerThread.h"
#include "SocketChannel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvusb::test {

using namespace std::chrono_literals;
inline constexpr auto kTimeout = 10s;

// One control request on a connected channel: the request's status, or STATUS_UNSUCCESSFUL (and a
// test failure) when the channel itself failed. The reply's bytes go to `output` when given.
inline NtStatus controlRequest(SocketChannel& channel, std::uint32_t code, const std::vector<std::uint8_t>& input,
                               std::uint32_t capacity, std::vector<std::uint8_t>* output = nullptr)
{
    ChannelReply reply;
    const ChannelResult result = channel.control(code, input, capacity, reply, kTimeout);
    EXPECT_EQ(result, ChannelResult::Ok);
    if (output)
        *output = reply.output;
    return result == ChannelResult::Ok ? reply.status : STATUS_UNSUCCESSFUL;
}

// The release a board's socket reports, once it reports `wanted` (bounded wait: a board that
// re-enumerates is served again on the daemon's threads); else the last one seen, 0 for none.
inline std::uint16_t waitForDeviceRelease(const std::string& socket, std::uint16_t wanted)
{
    std::uint16_t release = 0;
    for (int attempt = 0; attempt < 500; ++attempt) {
        SocketChannel channel;
        ChannelReply reply;
        if (channel.connect(socket, kTimeout) == ChannelResult::Ok &&
            channel.control(IOCTL_QV_GET_DEVICE_RELEASE, {}, 2, reply, kTimeout) == ChannelResult::Ok &&
            reply.status == STATUS_SUCCESS && reply.output.size() == 2) {
            release = static_cast<std::uint16_t>(reply.output[0] | reply.output[1] << 8);
            if (release == wanted)
                return release;
        }
        std::this_thread::sleep_for(20ms);
    }
    return release;
}

inline std::string makePrivateDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qvusbd-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

class Server : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = makePrivateDirectory();
        ASSERT_FALSE(m_root.empty());
        std::string error;
        ASSERT_TRUE(m_directory.prepare({m_root + "/run", ""}, error)) << error;
        // No drain wait on play stop, and device time only moves when a test moves it.
        std::filesystem::create_directories(dataDirectory());
        m_boards = std::make_unique<EmulatedBoards>(std::vector<std::uint16_t>{44, 52}, m_directory.path(),
                                                    DriverConfig{5000ms, 0ms, dataDirectory()});
        ASSERT_TRUE(m_boards->start(error, false)) << error;
        ASSERT_TRUE(m_server.initialise(error)) << error;
        ASSERT_TRUE(serveEmulatedBoards(m_server.server(), *m_boards, error)) << error;
        m_server.start();
    }

    void TearDown() override
    {
        m_server.stop();
        m_boards.reset();
        std::filesystem::remove_all(m_root);
    }

    std::string socketOf(std::size_t board) const
    {
        return m_directory.fileFor(qvSocketNameForPath(m_boards->boards()[board].devicePath));
    }
    EmulatedBoard& board(std::size_t index) { return m_boards->boards()[index]; }
    // The files clients may have loaded into the boards.
    std::string dataDirectory() const { return m_root + "/data"; }

    void connect(SocketChannel& channel, std::size_t board = 0)
    {
        ASSERT_EQ(channel.connect(socketOf(board), kTimeout), ChannelResult::Ok);
    }
    NtStatus control(SocketChannel& channel, std::uint32_t code, const std::vector<std::uint8_t>& input,
                     std::uint32_t capacity, std::vector<std::uint8_t>* output = nullptr)
    {
        return controlRequest(channel, code, input, capacity, output);
    }

    std::string m_root;
    RuntimeDirectory m_directory;
    std::unique_ptr<EmulatedBoards> m_boards;
    ServerThread m_server{m_directory};
};

} // namespace qvusb::test
