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

namespace qvusb::test {

using namespace std::chrono_literals;
inline constexpr auto kTimeout = 10s;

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
        ChannelReply reply;
        const ChannelResult result = channel.control(code, input, capacity, reply, kTimeout);
        EXPECT_EQ(result, ChannelResult::Ok);
        if (output)
            *output = reply.output;
        return result == ChannelResult::Ok ? reply.status : STATUS_UNSUCCESSFUL;
    }

    std::string m_root;
    RuntimeDirectory m_directory;
    std::unique_ptr<EmulatedBoards> m_boards;
    ServerThread m_server{m_directory};
};

} // namespace qvusb::test
