/*
 * Starts a daemon server over two emulated boards and checks its behaviour from outside, through
 * the Unix sockets it publishes. The tests cover socket naming and file modes, answers to control
 * codes, shared register state, play data flow and open, read, write and close frames. They also
 * cover removal readiness, malformed frames, device removal, failed-device marker files and
 * shutdown. The last two tests build a server by hand, to check stale and live socket files and
 * the runtime directory's mode and group. The `Server` fixture supplies `m_server`, `m_directory`,
 * `board()`, `connect()`, `control()` and `socketOf()`; each `SocketChannel` is one client
 * connection.
 */
#include "ServerFixture.h"

#include <qvusb/UniqueFd.h>

#include <future>
#include <grp.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvusb::test {
namespace {

// Uses lstat rather than stat, so a socket or lock file is measured itself and a symlink is not
// followed. A failed call is reported as a test failure, and the zeroed mode is still returned.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Collects only socket entries, so lock files and `.failed` files in the same directory do not
// affect the comparison.
std::set<std::string> socketsIn(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.is_socket())
            names.insert(entry.path().filename().string());
    return names;
}

TEST_F(Server, EachDeviceHasASocketNamedAfterItsPath)
{
    const std::set<std::string> expected = {
        "USB#VID_1D50&PID_8044#1-1#" + std::string(kQvDeviceInterfaceGuid),
        "USB#VID_1D50&PID_8052#1-2#" + std::string(kQvDeviceInterfaceGuid),
    };
    EXPECT_EQ(socketsIn(m_directory.path()), expected);
    EXPECT_EQ(board(0).devicePath, "\\\\?\\USB#VID_1D50&PID_8044#1-1#" + std::string(kQvDeviceInterfaceGuid));
    // Masking with 07777 drops the file-type bits, so only permission, setuid, setgid and sticky
    // bits are compared.
    EXPECT_EQ(modeOf(m_directory.path()) & 07777, 0750u);
    for (const std::string& path : m_server.server().socketPaths()) {
        EXPECT_EQ(modeOf(path) & 07777, 0660u) << path;
        // Each served device has its lock file beside the socket, open to the group whatever the umask.
        EXPECT_EQ(modeOf(path + ".eeprom-lock"), S_IFREG | 0660u) << path;
    }
    // Each board has its own EEPROM image beside the sockets and its own serial number.
    EXPECT_NE(board(0).device->serialNumber(), board(1).device->serialNumber());
}

TEST_F(Server, DriverAnswersControlCodesThroughTheSocket)
{
    struct Case {
        const char* name;
        std::uint32_t code;
        std::uint32_t capacity;
        NtStatus status;
        std::vector<std::uint8_t> output;
    };
    // The third case gives 3 bytes for an answer that needs 4. The server must refuse it with no
    // output, rather than cut the answer short.
    const Case cases[] = {
        {"driver version", IOCTL_QV_GET_DRIVER_VERSION, 4, STATUS_SUCCESS, {4, 5, 0, 0}},
        {"driver version, room to spare", IOCTL_QV_GET_DRIVER_VERSION, 64, STATUS_SUCCESS, {4, 5, 0, 0}},
        {"driver version, no room", IOCTL_QV_GET_DRIVER_VERSION, 3, STATUS_INVALID_PARAMETER, {}},
        {"device release", IOCTL_QV_GET_DEVICE_RELEASE, 2, STATUS_SUCCESS, {2, 0}},
        {"location", IOCTL_QV_GET_LOCATION, 4, STATUS_SUCCESS, {0, 0, 0, 0}},
    };
    // Every case runs against both boards, each over a new connection.
    for (std::size_t device = 0; device < 2; ++device) {
        SocketChannel channel;
        connect(channel, device);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<std::uint8_t> output;
            EXPECT_EQ(control(channel, c.code, {}, c.capacity, &output), c.status);
            EXPECT_EQ(output, c.output);
        }
    }
}

TEST_F(Server, RegistersWrittenThroughOneConnectionReadBackThroughAnother)
{
    SocketChannel writer;
    SocketChannel reader;
    connect(writer);
    connect(reader);
    // Address 12 is a byte offset, so it selects word 12 / 4 = 3. Read little-endian, the bytes
    // give 0x007A1200, which is what `registerWord(3)` must show.
    const std::vector<std::uint8_t> value = {0x00, 0x12, 0x7A, 0x00}; // word 3, the output bitrate
    ASSERT_EQ(control(writer, IOCTL_QV_SET_FPGA_ADDRESS, {12}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(writer, IOCTL_QV_WRITE_FPGA_REGS, value, 0), STATUS_SUCCESS);

    std::vector<std::uint8_t> output;
    // The reader sets its own address before reading, so the address is kept per connection or is
    // simply set to the same value again. Either way the read comes from word 3.
    ASSERT_EQ(control(reader, IOCTL_QV_SET_FPGA_ADDRESS, {12}, 0), STATUS_SUCCESS);
    ASSERT_EQ(control(reader, IOCTL_QV_READ_FPGA_REGS, {}, 4, &output), STATUS_SUCCESS);
    EXPECT_EQ(output, value);
    EXPECT_EQ(board(0).device->registerWord(3), 0x007A1200u);
    // The other board kept its own register file.
    EXPECT_NE(board(1).device->registerWord(3), 0x007A1200u);
    // An address request with no input bytes has nothing to set, so it is refused.
    EXPECT_EQ(control(reader, IOCTL_QV_SET_FPGA_ADDRESS, {}, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(Server, PlayDataReachesTheDeviceAndTheFifoStatusCountsIt)
{
    SocketChannel channel;
    connect(channel);
    ASSERT_EQ(control(channel, IOCTL_QV_START_PLAY, {}, 0), STATUS_SUCCESS);
    // Each form sends two bulk transfers' worth of bytes, so the device must count 2 ×
    // block.size() in total.
    const std::vector<std::uint8_t> block(2 * kQvBulkTransferSize, 0x47);
    ASSERT_EQ(control(channel, IOCTL_QV_WRITE_PLAY_DATA, block, 0), STATUS_SUCCESS);
    // The direct form carries its data in the second buffer.
    ChannelReply reply;
    // Sends a null first buffer with length 0, and passes the block as the trailing data pointer,
    // with its size as the capacity argument.
    ASSERT_EQ(channel.transact(FrameKind::Ioctl, IOCTL_QV_WRITE_PLAY_DATA_IN_DIRECT, nullptr, 0,
                               static_cast<std::uint32_t>(block.size()), reply, kTimeout, block.data()),
              ChannelResult::Ok);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    // Counters are read only after the device is idle, so transfers still in progress cannot make
    // the count short.
    board(0).device->waitIdle();
    EXPECT_EQ(board(0).device->playBytesReceived(), 2 * block.size());

    std::vector<std::uint8_t> raw;
    ASSERT_EQ(control(channel, IOCTL_QV_GET_FIFO_STATUS, {}, sizeof(QvFifoStatus), &raw), STATUS_SUCCESS);
    ASSERT_EQ(raw.size(), sizeof(QvFifoStatus));
    QvFifoStatus status{};
    std::memcpy(&status, raw.data(), sizeof(status));
    EXPECT_EQ(status.playRingSize, kQvRingSize);
    EXPECT_EQ(status.playTransferCapacity, kQvBulkTransferSize * kQvMaxTransfersInFlight);
    // After the device has drained, no bytes remain in the ring or in flight.
    EXPECT_EQ(status.playRingFill, 0u);
    EXPECT_EQ(status.playBytesInFlight, 0u);
    EXPECT_EQ(control(channel, IOCTL_QV_STOP_PLAY, {}, 0), STATUS_SUCCESS);
    EXPECT_EQ(board(0).driver->playTransferErrors(), 0u);
}

TEST_F(Server, ReadsWritesAndOpenAnswerWithoutData)
{
    SocketChannel channel;
    connect(channel);
    for (FrameKind kind : {FrameKind::Open, FrameKind::Read, FrameKind::Write}) {
        ChannelReply reply;
        const std::uint8_t byte = 1;
        // Each kind is sent with one input byte and 16 bytes of capacity. It must still succeed
        // with an empty output.
        ASSERT_EQ(channel.transact(kind, 0, &byte, 1, 16, reply, kTimeout), ChannelResult::Ok);
        EXPECT_EQ(reply.status, STATUS_SUCCESS);
        EXPECT_TRUE(reply.output.empty());
    }
    ChannelReply reply;
    ASSERT_EQ(channel.transact(FrameKind::Close, 0, nullptr, 0, 0, reply, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    // After answering Close, the server ends the connection, so the next receive sees it closed.
    EXPECT_EQ(channel.receiveReply(reply, kTimeout), ChannelResult::Closed);
}

TEST_F(Server, OpenIsRefusedWhileTheDeviceIsNotReady)
{
    // Board 1 has no open handle yet, so the removal query succeeds and the device stops accepting
    // opens.
    ASSERT_EQ(board(1).driver->queryRemove(), STATUS_SUCCESS);
    SocketChannel channel;
    connect(channel, 1);
    ChannelReply reply;
    ASSERT_EQ(channel.transact(FrameKind::Open, 0, nullptr, 0, 0, reply, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(reply.status, STATUS_DEVICE_NOT_CONNECTED);
    // While removal is pending, control codes on the connection are refused as well as Open.
    EXPECT_EQ(control(channel, IOCTL_QV_GET_DRIVER_VERSION, {}, 4), STATUS_DEVICE_NOT_CONNECTED);

    // Cancelling the removal makes the same connection able to open again, with no reconnect
    // needed.
    board(1).driver->cancelRemove();
    ASSERT_EQ(channel.transact(FrameKind::Open, 0, nullptr, 0, 0, reply, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(control(channel, IOCTL_QV_GET_DRIVER_VERSION, {}, 4), STATUS_SUCCESS);
    // Removal is refused while this connection holds the device open.
    EXPECT_EQ(board(1).driver->queryRemove(), STATUS_UNSUCCESSFUL);
}

TEST_F(Server, BrokenFramesEndOnlyTheirOwnConnection)
{
    RequestHeader good;
    good.code = IOCTL_QV_GET_DRIVER_VERSION;
    good.outputCapacity = 4;
    // Each bad frame below is derived from this valid request for a 4-byte driver version.
    const std::vector<std::uint8_t> valid = encodeRequest(good, nullptr, 0);
    auto badMagic = valid;
    badMagic[0] ^= 0xFF;
    auto oversized = valid;
    // Fills bytes 12 to 15 with 0xFF, so the field in those bytes becomes 0xFFFFFFFF. The case
    // name calls this an input length of 4 GiB.
    oversized[12] = oversized[13] = oversized[14] = oversized[15] = 0xFF;
    auto hugeOutput = valid;
    hugeOutput[18] = 0x10; // 1 MiB for a 4-byte answer
    // Nine bytes are less than a header, so the server cannot reject the frame yet. This case ends
    // only when the client closes.
    const std::vector<std::uint8_t> truncated(valid.begin(), valid.begin() + 9);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool answered;
    };
    const Case cases[] = {
        {"bad magic", badMagic, true},
        {"input length of 4 GiB", oversized, true},
        {"output capacity over the limit", hugeOutput, true},
        {"header cut off, then closed", truncated, false},
    };

    SocketChannel bystander;
    connect(bystander);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SocketChannel hostile;
            connect(hostile);
            ASSERT_EQ(hostile.sendBytes(c.bytes.data(), c.bytes.size(), kTimeout), ChannelResult::Ok);
            if (c.answered) {
                ChannelReply reply;
                ASSERT_EQ(hostile.receiveReply(reply, kTimeout), ChannelResult::Ok);
                EXPECT_EQ(reply.status, STATUS_INVALID_PARAMETER);
                // After the rejection, the server closes that connection instead of reading
                // further frames from it.
                EXPECT_EQ(hostile.receiveReply(reply, kTimeout), ChannelResult::Closed);
            }
        }
        std::vector<std::uint8_t> output;
        // After each broken connection, an existing client and a newly connected client must both
        // still be served.
        EXPECT_EQ(control(bystander, IOCTL_QV_GET_DRIVER_VERSION, {}, 4, &output), STATUS_SUCCESS);
        EXPECT_EQ(output, (std::vector<std::uint8_t>{4, 5, 0, 0}));
        SocketChannel newcomer;
        connect(newcomer);
        EXPECT_EQ(control(newcomer, IOCTL_QV_GET_DEVICE_RELEASE, {}, 2), STATUS_SUCCESS);
    }
}

TEST_F(Server, ARemovedDeviceEndsItsConnectionsAndLeavesTheOthers)
{
    SocketChannel removed;
    SocketChannel kept;
    connect(removed, 0);
    connect(kept, 1);
    ASSERT_EQ(control(removed, IOCTL_QV_GET_DRIVER_VERSION, {}, 4), STATUS_SUCCESS);
    const std::string socket = socketOf(0);
    std::promise<void> done;
    // `removeDevice` is run on the server's own loop through `post`. The promise holds the test
    // back until the removal has finished, so the checks below see its result.
    m_server.server().post([&] {
        m_server.server().removeDevice(board(0).devicePath);
        done.set_value();
    });
    done.get_future().wait();
    ChannelReply reply;
    // The connection to the removed device is closed and its handle released. The socket and lock
    // file are deleted, and board 1's connection keeps working.
    EXPECT_EQ(removed.control(IOCTL_QV_GET_DRIVER_VERSION, {}, 4, reply, kTimeout), ChannelResult::Closed);
    EXPECT_EQ(board(0).driver->openCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(socket + ".eeprom-lock"));
    EXPECT_EQ(control(kept, IOCTL_QV_GET_DRIVER_VERSION, {}, 4), STATUS_SUCCESS);
}

TEST_F(Server, FailedDevicesArePublishedAsFilesUntilTheEnd)
{
    // Builds a path for a board at location "3-1.4", which is not among the fixture's boards, and
    // publishes it as failed with a reason string.
    const std::string path = EmulatedBoards::devicePathFor(kQvUsbVendorId, kProductQvsbusb, "3-1.4");
    std::string error;
    std::promise<bool> added;
    DeviceServer& server = m_server.server();
    // The call runs on the server loop. Its result comes back through the promise, and `error` is
    // filled in on failure.
    server.post([&] { added.set_value(server.addFailedDevice(path, "access denied", error)); });
    ASSERT_TRUE(added.get_future().get()) << error;
    const std::string file = m_directory.fileFor(qvSocketNameForPath(path) + ".failed");
    EXPECT_EQ(modeOf(file) & S_IFMT, S_IFREG);
    // Once publishing returns, no file with a `.new` suffix is left beside the marker.
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
    // The marker stays while the server runs and is removed when it stops.
    m_server.stop();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Server, StopClosesEveryHandleAndRemovesTheSockets)
{
    SocketChannel channel;
    connect(channel);
    ASSERT_EQ(control(channel, IOCTL_QV_GET_DRIVER_VERSION, {}, 4), STATUS_SUCCESS);
    // One handle is open for the single connection. Stopping must bring the count back to zero.
    EXPECT_EQ(board(0).driver->openCount(), 1u);
    m_server.stop();
    EXPECT_EQ(board(0).driver->openCount(), 0u);
    EXPECT_TRUE(socketsIn(m_directory.path()).empty());
    ChannelReply reply;
    EXPECT_EQ(channel.receiveReply(reply, kTimeout), ChannelResult::Closed);
}

// ---------------------------------------------------------------------------------------------

bool bindListener(const std::string& path, int& fd)
{
    // Copies the path with its terminating NUL into `sun_path`. Binding creates the socket file
    // and listen accepts a backlog of one.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
}

// A connection is taken into the socket's backlog, whether or not anything accepts it yet.
bool socketIsListening(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Only a successful connect counts as listening. A socket file that has no listener fails
    // here.
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

TEST(ServerStart, StaleSocketsAreReplacedAndLiveOnesKept)
{
    // A standalone test with its own private directory, one emulated board and a server made by
    // hand, not the fixture.
    const std::string root = makePrivateDirectory();
    RuntimeDirectory directory;
    std::string error;
    ASSERT_TRUE(directory.prepare({root, ""}, error)) << error;
    EmulatedBoards boards({61}, root, DriverConfig{5000ms, 0ms});
    ASSERT_TRUE(boards.start(error, false)) << error;
    const std::string path = boards.boards()[0].devicePath;
    const std::string socketPath = directory.fileFor(qvSocketNameForPath(path));

    int live = -1;
    // Binds the device's socket name first, as another running daemon would.
    ASSERT_TRUE(bindListener(socketPath, live));
    {
        DeviceServer server(directory);
        ASSERT_TRUE(server.initialise(false, error));
        // Adding the device fails because the socket name is already live. Leaving the scope
        // destroys this server.
        EXPECT_FALSE(server.addDevice(path, *boards.boards()[0].driver, error));
    }
    // The refusing server left the other daemon's socket alone; once it is gone the file is stale.
    ::close(live);
    // After the listener closes, the socket file is still there; the second server must replace
    // this stale file.
    ASSERT_TRUE(std::filesystem::is_socket(socketPath));

    DeviceServer server(directory);
    ASSERT_TRUE(server.initialise(false, error));
    ASSERT_TRUE(server.addDevice(path, *boards.boards()[0].driver, error)) << error;
    // The socket under the device's name listens before anything serves it; no pending one is left.
    EXPECT_TRUE(socketIsListening(socketPath));
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_FALSE(qvIsPendingSocketName(entry.path().filename().string())) << entry.path();
    // The loop runs on its own thread. `requestStop` followed by `join` ends it before the
    // directory is removed.
    std::thread loop([&] { server.run(); });
    SocketChannel channel;
    ASSERT_EQ(channel.connect(socketPath, kTimeout), ChannelResult::Ok);
    ChannelReply reply;
    EXPECT_EQ(channel.control(IOCTL_QV_GET_DEVICE_RELEASE, {}, 2, reply, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    server.requestStop();
    loop.join();
    std::filesystem::remove_all(root);
}

TEST(RuntimeDirectoryModes, GroupDecidesTheMode)
{
    const group* own = ::getgrgid(::getgid());
    ASSERT_NE(own, nullptr);
    struct Case {
        std::string group;
        mode_t mode;
        gid_t gid;
    };
    // Only the daemon's user may write: group members could otherwise remove or replace sockets.
    const Case cases[] = {{"", 0750, ::getgid()}, {own->gr_name, 0750, own->gr_gid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const std::string root = makePrivateDirectory();
        RuntimeDirectory directory;
        std::string error;
        // Also creates missing parents and ignores the umask.
        const mode_t old = ::umask(0);
        ASSERT_TRUE(directory.prepare({root + "/a/b/", c.group}, error)) << error;
        ::umask(old);
        // The trailing slash in the requested path is not kept in `path()`.
        EXPECT_EQ(directory.path(), root + "/a/b");
        struct stat info{};
        ASSERT_EQ(::stat(directory.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_gid, c.gid);
        std::filesystem::remove_all(root);
    }
    RuntimeDirectory directory;
    std::string error;
    // An unknown group makes `prepare` fail, and the error names the group.
    EXPECT_FALSE(directory.prepare({"/tmp/qvusbd-never", "no-such-group-qvusb"}, error));
    EXPECT_NE(error.find("no-such-group-qvusb"), std::string::npos);
}

} // namespace
} // namespace qvusb::test
