/*
 * Checks loading an FPGA image by path through IOCTL_QV_LOAD_FPGA_FILE on the in-process server
 * fixture. ServerFpgaLoad writes a 200000-byte image into the data directory before each test.
 * Requests send the path as a NUL-terminated byte string, and results are checked both as status
 * codes and on the emulated boards.
 */
#include "ServerFixture.h"

#include <fstream>

namespace qvusb::test {
namespace {

// The trailing 0 is the terminator the server requires; without it the request is refused as
// STATUS_INVALID_PARAMETER.
std::vector<std::uint8_t> pathInput(const std::string& path)
{
    std::vector<std::uint8_t> input(path.begin(), path.end());
    input.push_back(0);
    return input;
}

class ServerFpgaLoad : public Server {
protected:
    void SetUp() override
    {
        Server::SetUp();
        m_image = dataDirectory() + "/dvbt.qvxpof";
        std::ofstream file(m_image, std::ios::binary);
        // Each byte is the low byte of i*13; for example, i=20 gives 260, which is stored as 4.
        for (int i = 0; i < 200000; ++i)
            file.put(static_cast<char>(i * 13));
    }
    std::string m_image;
};

TEST_F(ServerFpgaLoad, AnAcceptedImageConfiguresTheBoardAndAFinalRefusalFails)
{
    SocketChannel channel;
    connect(channel);
    struct Case {
        unsigned refusals;
        NtStatus status;
        bool configured;
    };
    // Up to four refusals still end with the board configured; a fifth makes the request fail and
    // leaves the board unconfigured.
    const Case cases[] = {{0, STATUS_SUCCESS, true}, {4, STATUS_SUCCESS, true}, {5, STATUS_UNSUCCESSFUL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        board(0).device->faults().refuseFpgaConfig(c.refusals);
        EXPECT_EQ(control(channel, IOCTL_QV_LOAD_FPGA_FILE, pathInput(m_image), 0), c.status);
        EXPECT_EQ(board(0).device->fpgaConfigured(), c.configured);
        std::vector<std::uint8_t> state;
        // The configured bit of the state byte must agree with what the emulated device reports.
        ASSERT_EQ(control(channel, IOCTL_QV_GET_FPGA_STATE, {}, 1, &state), STATUS_SUCCESS);
        EXPECT_EQ((state.at(0) & kFpgaStateConfigured) != 0, c.configured);
    }
    // The other board was not touched.
    EXPECT_FALSE(board(1).device->fpgaConfigured());
}

TEST_F(ServerFpgaLoad, OnlyFilesOfTheDataDirectoryAreRead)
{
    const std::string outside = m_root + "/outside.qvxpof";
    std::filesystem::copy_file(m_image, outside);
    SocketChannel channel;
    // Board 1 gets only this test's loads, so the final configured check reflects the one accepted
    // case.
    connect(channel, 1);
    struct Case {
        std::string path;
        NtStatus status;
    };
    // A bare name resolves inside the data directory. An absolute path or a .. path that leaves
    // the directory is denied even though the file exists.
    const Case cases[] = {
        {outside, STATUS_ACCESS_DENIED},
        {dataDirectory() + "/../outside.qvxpof", STATUS_ACCESS_DENIED},
        {dataDirectory() + "/missing.qvxpof", STATUS_OBJECT_NAME_NOT_FOUND},
        {"dvbt.qvxpof", STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(control(channel, IOCTL_QV_LOAD_FPGA_FILE, pathInput(c.path), 0), c.status);
    }
    EXPECT_TRUE(board(1).device->fpgaConfigured());
    // A path without its terminator is rejected, whatever follows it in the frame.
    const std::string bare = m_image;
    EXPECT_EQ(control(channel, IOCTL_QV_LOAD_FPGA_FILE, std::vector<std::uint8_t>(bare.begin(), bare.end()), 0),
              STATUS_INVALID_PARAMETER);
}

} // namespace
} // namespace qvusb::test
