// Who may reach the boards: the client's check of who serves a socket, the daemon's check of who
// connects, the devices' group on the files of the runtime directory, the connection limit per
// user and the turns that keep one connection from holding the loop.
//
// Another user is played by a forked child that drops to uid 65534, which needs root (the tests
// run as root in CI). Run as another user, a test skips (saying why) only where it needs what
// such a user lacks: a second user, a group besides its own, or a socket buffer beyond the
// system's limit; the others play the foreign side with what the user has (the directory /tmp
// that root owns, the user itself as the crowd).
#include "ForwardingBackend.h"
#include "ServerFixture.h"

#include "EmulatedDevice.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvusb::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr gid_t kOtherGroup = 65533; // any number that is none of the groups in play

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups; // supplementary
};

// A child process, as another user when given an identity, that exits with what `body` returns
// and can wait for the parent and signal it. The test process has threads (the server's loop and
// its workers) whose locks a forked copy must not depend on, so `body` makes system calls only:
// no allocation, no streams.
class ChildProcess {
public:
    static constexpr int kIdentityRefused = 100;

    ChildProcess(const std::optional<Identity>& identity, const std::function<int(ChildProcess&)>& body)
    {
        if (::pipe2(m_toChild, O_CLOEXEC) != 0 || ::pipe2(m_toParent, O_CLOEXEC) != 0)
            return;
        const gid_t* groups = identity ? identity->groups.data() : nullptr;
        const std::size_t groupCount = identity ? identity->groups.size() : 0;
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::close(m_toChild[1]);
        ::close(m_toParent[0]);
        if (identity && (::setgroups(groupCount, groups) != 0 || ::setgid(identity->gid) != 0 ||
                         ::setuid(identity->uid) != 0))
            ::_exit(kIdentityRefused);
        ::_exit(body(*this));
    }
    ~ChildProcess()
    {
        if (m_pid > 0 && m_status == kRunning) {
            ::kill(m_pid, SIGKILL);
            finish();
        }
        for (int fd : {m_toChild[0], m_toChild[1], m_toParent[0], m_toParent[1]})
            if (fd >= 0)
                ::close(fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }

    // Child side.
    void tellParent(char what) { (void)!::write(m_toParent[1], &what, 1); }
    char waitForParent()
    {
        char what = 0;
        return ::read(m_toChild[0], &what, 1) == 1 ? what : 0;
    }

    // Parent side; 0 when the child ended or said nothing within 10 s.
    char waitForChild()
    {
        pollfd ready{m_toParent[0], POLLIN, 0};
        char what = 0;
        return ::poll(&ready, 1, 10000) == 1 && ::read(m_toParent[0], &what, 1) == 1 ? what : 0;
    }
    void tellChild(char what) { (void)!::write(m_toChild[1], &what, 1); }
    // The child's exit code, -1 when it did not exit normally.
    int finish()
    {
        if (m_status == kRunning && m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_status;
    }

private:
    static constexpr int kRunning = -2;
    pid_t m_pid = -1;
    int m_status = kRunning;
    int m_toChild[2] = {-1, -1};
    int m_toParent[2] = {-1, -1};
};

// What the daemon answered a child's open request, as the child's exit code.
enum Answer : int { kGranted = 10, kDenied, kOverLimit, kOtherStatus, kNoReply, kNoConnection };

const char* answerName(int answer)
{
    switch (answer) {
    case kGranted:
        return "granted";
    case kDenied:
        return "access denied";
    case kOverLimit:
        return "over the limit";
    case kOtherStatus:
        return "another status";
    case kNoReply:
        return "no reply";
    case kNoConnection:
        return "no connection";
    case ChildProcess::kIdentityRefused:
        return "could not become the other user";
    default:
        return "the child failed";
    }
}

// System calls only (see ChildProcess): connects to `path`, sends an open request and reads the
// reply's status. The connection stays open in `fd`.
int askToOpen(const char* path, int& fd)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return kNoConnection;
    RequestHeader header;
    header.kind = FrameKind::Open;
    std::uint8_t request[kRequestHeaderSize];
    encodeRequestHeader(header, 0, request);
    // A refusing daemon may have closed before this goes out; its reply is there all the same.
    (void)::send(fd, request, sizeof(request), MSG_NOSIGNAL);
    std::uint8_t reply[kReplyHeaderSize];
    std::size_t got = 0;
    while (got < sizeof(reply)) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            return kNoReply;
        const ssize_t n = ::recv(fd, reply + got, sizeof(reply) - got, 0);
        if (n <= 0)
            return kNoReply;
        got += static_cast<std::size_t>(n);
    }
    switch (frame_detail::getLe32(reply + 4)) {
    case STATUS_SUCCESS:
        return kGranted;
    case STATUS_ACCESS_DENIED:
        return kDenied;
    case STATUS_INSUFFICIENT_RESOURCES:
        return kOverLimit;
    default:
        return kOtherStatus;
    }
}

std::optional<std::string> groupName(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry ? std::optional<std::string>(entry->gr_name) : std::nullopt;
}

struct stat statOf(const std::string& path)
{
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The server in-process over one emulated board (type 44), its runtime directory given to
// `group` (none when empty), in a private directory that other users may traverse.
class AccessServer {
public:
    explicit AccessServer(const std::string& group)
    {
        m_root = makePrivateDirectory();
        EXPECT_EQ(::chmod(m_root.c_str(), 0755), 0);
        std::string error;
        m_ready = m_directory.prepare({m_root + "/run", group}, error);
        EXPECT_TRUE(m_ready) << error;
        if (!m_ready)
            return;
        m_boards = std::make_unique<EmulatedBoards>(std::vector<std::uint16_t>{44}, m_directory.path(),
                                                    DriverConfig{5000ms, 0ms});
        m_ready = m_boards->start(error, false) && m_server.initialise(error) &&
                  serveEmulatedBoards(m_server.server(), *m_boards, error);
        EXPECT_TRUE(m_ready) << error;
        if (m_ready)
            m_server.start();
    }
    ~AccessServer()
    {
        m_server.stop();
        m_boards.reset();
        std::filesystem::remove_all(m_root);
    }

    bool ready() const { return m_ready; }
    const RuntimeDirectory& directory() const { return m_directory; }
    DeviceServer& server() { return m_server.server(); }
    DriverDevice& driver() { return *m_boards->boards()[0].driver; }
    std::string socketPath() const
    {
        return m_directory.fileFor(qvSocketNameForPath(m_boards->boards()[0].devicePath));
    }
    // Opens the way to the socket for everyone, so that only the daemon's own check stands
    // between a peer and the device.
    void openFileModes()
    {
        EXPECT_EQ(::chmod(m_directory.path().c_str(), 0755), 0);
        EXPECT_EQ(::chmod(socketPath().c_str(), 0666), 0);
    }

private:
    std::string m_root;
    RuntimeDirectory m_directory;
    std::unique_ptr<EmulatedBoards> m_boards;
    ServerThread m_server{m_directory};
    bool m_ready = false;
};

NtStatus openThrough(SocketChannel& channel)
{
    ChannelReply reply;
    const ChannelResult result = channel.transact(FrameKind::Open, 0, nullptr, 0, 0, reply, kTimeout);
    EXPECT_EQ(result, ChannelResult::Ok);
    return result == ChannelResult::Ok ? reply.status : STATUS_UNSUCCESSFUL;
}

TEST(Access, TheClientRefusesASocketServedByAnotherUserThanTheDirectorysOwner)
{
    // As root, a directory of root's that anyone may write (as a 0770 directory let the group)
    // and a squatter running as nobody; as another user, /tmp, which root owns, with this user as
    // the squatter.
    const std::string root = runningAsRoot() ? makePrivateDirectory() : std::string();
    if (runningAsRoot()) {
        ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
    }
    const std::string directory = runningAsRoot() ? root : std::string("/tmp");
    ASSERT_NE(statOf(directory).st_uid, runningAsRoot() ? kNobody : ::geteuid());
    const std::string socketPath =
        directory + "/qvusb-squat-" + std::to_string(::getpid()) + "-USB#VID_1D50&PID_8044#1-1";
    std::optional<Identity> squatter;
    if (runningAsRoot())
        squatter = Identity{kNobody, kNoGroup, {}};

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // The squatter listens, then reports whether any byte of a request reached it.
    ChildProcess child(squatter, [&address](ChildProcess& self) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 4) != 0)
            return 1;
        self.tellParent('L');
        self.waitForParent();
        const int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        char byte = 0;
        const bool nothing = peer >= 0 && ::recv(peer, &byte, 1, 0) == 0;
        ::unlink(address.sun_path);
        return nothing ? 0 : 2;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.waitForChild(), 'L');

    SocketChannel channel;
    EXPECT_EQ(channel.connect(socketPath, kTimeout), ChannelResult::ForeignServer);
    EXPECT_FALSE(channel.isConnected());
    EXPECT_NE(channel.failure().find("not by the driver's user"), std::string::npos) << channel.failure();
    child.tellChild('C');
    EXPECT_EQ(child.finish(), 0) << "the squatter saw a request";

    // The directory's owner serving the same name is the driver.
    if (runningAsRoot()) {
        const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(own, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(own, 1), 0);
        EXPECT_EQ(channel.connect(socketPath, kTimeout), ChannelResult::Ok) << channel.failure();
        EXPECT_TRUE(channel.failure().empty());
        ::close(own);
        std::filesystem::remove_all(root);
    }
}

TEST(Access, TheDevicesGroupOwnsTheDirectoryTheSocketsAndTheLockFiles)
{
    // A group other than the primary one, so that the files show that they were given to it.
    std::optional<gid_t> chosen;
    if (runningAsRoot()) {
        chosen = kNoGroup;
    } else {
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        for (gid_t gid : groups)
            if (gid != ::getegid() && groupName(gid))
                chosen = gid;
    }
    if (!chosen || !groupName(*chosen))
        GTEST_SKIP() << "needs a group besides the primary one that this user may give files to";

    AccessServer access(*groupName(*chosen));
    ASSERT_TRUE(access.ready());
    std::string error;
    const std::string failedPath = EmulatedBoards::devicePathFor(kQvUsbVendorId, kProductQvsbusb, "3-1");
    std::promise<bool> added;
    access.server().post([&] { added.set_value(access.server().addFailedDevice(failedPath, "access denied", error)); });
    ASSERT_TRUE(added.get_future().get()) << error;

    struct Case {
        std::string path;
        mode_t type;
        mode_t mode;
    };
    const std::string socket = access.socketPath();
    const Case cases[] = {
        {access.directory().path(), S_IFDIR, 0750}, // the group may list and reach, not write
        {socket, S_IFSOCK, 0660},
        {socket + ".eeprom-lock", S_IFREG, 0660},
        {access.directory().fileFor(qvSocketNameForPath(failedPath) + ".failed"), S_IFREG, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const struct stat info = statOf(c.path);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_gid, *chosen);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
}

TEST(Access, RootTheDaemonsUserAndTheGroupsMembersAreAdmitted)
{
    constexpr uid_t kDaemon = 990;
    constexpr gid_t kDevices = 991;
    struct Case {
        const char* name;
        std::optional<gid_t> group; // of the daemon
        PeerCredentials peer;
        bool admitted;
    };
    const Case cases[] = {
        {"root", kDevices, {1, 0, 0, {}}, true},
        {"the daemon's user", kDevices, {1, kDaemon, 5, {}}, true},
        {"member by its own group", kDevices, {1, 1000, kDevices, {}}, true},
        {"member by a supplementary group", kDevices, {1, 1000, 100, {27, kDevices}}, true},
        {"outsider", kDevices, {1, 1000, 100, {27, 29}}, false},
        {"no group: root", std::nullopt, {1, 0, 0, {}}, true},
        {"no group: the daemon's user", std::nullopt, {1, kDaemon, kDaemon, {}}, true},
        {"no group: anyone else", std::nullopt, {1, 1000, kDevices, {kDevices}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerAccess(kDaemon, c.group).admits(c.peer), c.admitted) << c.name;
}

TEST(Access, TheDaemonRefusesPeersOutsideTheGroupWhateverTheFileModes)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to connect as another user";
    const std::optional<std::string> devicesGroup = groupName(kNoGroup);
    ASSERT_TRUE(devicesGroup) << "no group entry for gid 65534";

    struct Case {
        const char* name;
        std::string group; // of the daemon
        Identity peer;
        int answer;
    };
    const Case cases[] = {
        {"outside the group", *devicesGroup, {kNobody, kOtherGroup, {}}, kDenied},
        {"member through a supplementary group", *devicesGroup, {kNobody, kOtherGroup, {kNoGroup}}, kGranted},
        {"member through its own group", *devicesGroup, {kNobody, kNoGroup, {}}, kGranted},
        {"no group given: only root and the daemon's user", "", {kNobody, kNoGroup, {kNoGroup}}, kDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessServer access(c.group);
        ASSERT_TRUE(access.ready());
        access.openFileModes();
        const std::string socket = access.socketPath();
        // The peer holds its connection until the device's open count has been looked at.
        ChildProcess peer(c.peer, [&socket](ChildProcess& self) {
            int fd = -1;
            const int answer = askToOpen(socket.c_str(), fd);
            self.tellParent(static_cast<char>(answer));
            self.waitForParent();
            return answer;
        });
        ASSERT_TRUE(peer.started());
        const char told = peer.waitForChild();
        // A refused peer never opens the device.
        EXPECT_EQ(access.driver().openCount(), told == kGranted ? 1u : 0u);
        peer.tellChild('C');
        const int answer = peer.finish();
        EXPECT_EQ(answer, c.answer) << answerName(answer);
        // Root is always let in.
        SocketChannel channel;
        ASSERT_EQ(channel.connect(socket, kTimeout), ChannelResult::Ok) << channel.failure();
        EXPECT_EQ(openThrough(channel), STATUS_SUCCESS);
    }
}

TEST(Access, EachUserHoldsAtMostItsShareOfTheConnections)
{
    const std::optional<std::string> devicesGroup = groupName(kNoGroup);
    AccessServer access(runningAsRoot() && devicesGroup ? *devicesGroup : std::string());
    ASSERT_TRUE(access.ready());
    const std::string socket = access.socketPath();

    std::vector<std::unique_ptr<SocketChannel>> held;
    for (std::size_t i = 0; i < DeviceServer::kMaxConnectionsPerUser; ++i) {
        held.push_back(std::make_unique<SocketChannel>());
        ASSERT_EQ(held.back()->connect(socket, kTimeout), ChannelResult::Ok);
        ASSERT_EQ(openThrough(*held.back()), STATUS_SUCCESS) << "connection " << i;
    }
    // One more of the same user is told why, then closed.
    SocketChannel extra;
    ASSERT_EQ(extra.connect(socket, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(openThrough(extra), STATUS_INSUFFICIENT_RESOURCES);
    ChannelReply reply;
    EXPECT_EQ(extra.receiveReply(reply, kTimeout), ChannelResult::Closed);
    EXPECT_EQ(access.driver().openCount(), DeviceServer::kMaxConnectionsPerUser);

    // Another user, a member of the group, still gets in.
    if (runningAsRoot() && devicesGroup) {
        ChildProcess other(Identity{kNobody, kNoGroup, {}}, [&socket](ChildProcess&) {
            int fd = -1;
            return askToOpen(socket.c_str(), fd);
        });
        ASSERT_TRUE(other.started());
        const int answer = other.finish();
        EXPECT_EQ(answer, kGranted) << answerName(answer);
    }

    // A connection that ends makes room for the next; the close is answered before the daemon
    // lets it go, and it lets it go before the client sees the end.
    ASSERT_EQ(held.back()->transact(FrameKind::Close, 0, nullptr, 0, 0, reply, kTimeout), ChannelResult::Ok);
    ASSERT_EQ(held.back()->receiveReply(reply, kTimeout), ChannelResult::Closed);
    held.pop_back();
    SocketChannel next;
    ASSERT_EQ(next.connect(socket, kTimeout), ChannelResult::Ok);
    EXPECT_EQ(openThrough(next), STATUS_SUCCESS);
}

// The play data in the order the driver submits it, which is the order in which the loop put the
// clients' blocks into the play ring.
class PlayRecorder final : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    UsbResult submitBulk(BulkTransfer& transfer) override
    {
        if (transfer.pipeIndex == kPlayPipeIndex) {
            std::lock_guard lock(m_mutex);
            m_played.insert(m_played.end(), transfer.buffer, transfer.buffer + transfer.length);
        }
        return ForwardingBackend::submitBulk(transfer);
    }
    std::vector<std::uint8_t> played() const
    {
        std::lock_guard lock(m_mutex);
        return m_played;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_played;
};

int connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
    return fd;
}

std::vector<std::uint8_t> playBlocks(std::size_t count, std::size_t length, std::uint8_t fill)
{
    RequestHeader header;
    header.code = IOCTL_QV_WRITE_PLAY_DATA;
    const std::vector<std::uint8_t> block(length, fill);
    std::vector<std::uint8_t> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const auto frame = encodeRequest(header, block.data(), block.size());
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    return frames;
}

// Statuses of the next `count` replies, read within the test's time limit.
std::vector<NtStatus> replyStatuses(int fd, std::size_t count)
{
    std::vector<NtStatus> statuses;
    ReplyParser parser;
    std::uint8_t buffer[4096];
    while (statuses.size() < count) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            break;
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        for (std::size_t used = 0; used < static_cast<std::size_t>(got);) {
            used += parser.feed(buffer + used, static_cast<std::size_t>(got) - used);
            if (parser.error() != FrameError::None)
                return statuses;
            if (parser.hasFrame())
                statuses.push_back(parser.takeFrame().header.status);
        }
    }
    return statuses;
}

TEST(Access, AConnectionThatFloodsTheLoopIsServedATurnAtATime)
{
    // Four turns' worth of play data waits in one client's socket before the loop starts, and
    // a block of another client behind it; the loop finds both ready, the flood first. Served
    // without turns, the other block would wait until the whole flood is in the ring.
    constexpr std::size_t kFloodFrames = 16;
    constexpr std::size_t kBlock = DeviceServer::kTurnBytes / 4;
    const std::vector<std::uint8_t> flood = playBlocks(kFloodFrames, kBlock, 'F');
    const std::vector<std::uint8_t> other = playBlocks(1, 64u << 10, 'O');

    const std::string root = makePrivateDirectory();
    RuntimeDirectory directory;
    std::string error;
    ASSERT_TRUE(directory.prepare({root, ""}, error)) << error;
    emu::EmulatedDevice device(emu::EmulatorConfig{});
    PlayRecorder recorder(device);
    DriverDevice driver(recorder, DriverConfig{5000ms, 0ms});
    ASSERT_EQ(driver.start(), STATUS_SUCCESS);
    std::uint32_t returned = 0;
    std::uint8_t none[1] = {};
    ASSERT_EQ(driver.deviceControl(IOCTL_QV_START_PLAY, none, 0, none, 0, returned), STATUS_SUCCESS);
    const std::string devicePath = EmulatedBoards::devicePathFor(kQvUsbVendorId, kProductQvmausb, "1-1");
    ServerThread server(directory);
    ASSERT_TRUE(server.initialise(error)) << error;
    ASSERT_TRUE(server.server().addDevice(devicePath, driver, error)) << error;
    const std::string socket = directory.fileFor(qvSocketNameForPath(devicePath));

    const UniqueFd flooding(connectTo(socket));
    // Root may force the socket's buffer past the system's limit; another user gets what the
    // limit allows.
    const int wanted = 16 << 20;
    if (::setsockopt(flooding.get(), SOL_SOCKET, SO_SNDBUFFORCE, &wanted, sizeof(wanted)) != 0)
        ::setsockopt(flooding.get(), SOL_SOCKET, SO_SNDBUF, &wanted, sizeof(wanted));
    const ssize_t queued = ::send(flooding.get(), flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (queued != static_cast<ssize_t>(flood.size())) {
        std::filesystem::remove_all(root);
        GTEST_SKIP() << "the socket buffer cannot hold the flood before the loop runs: needs root, or "
                        "net.core.wmem_max of 8 MiB";
    }
    const UniqueFd waiting(connectTo(socket));
    ASSERT_EQ(::send(waiting.get(), other.data(), other.size(), MSG_NOSIGNAL), static_cast<ssize_t>(other.size()));
    server.start();

    EXPECT_EQ(replyStatuses(flooding.get(), kFloodFrames), std::vector<NtStatus>(kFloodFrames, STATUS_SUCCESS));
    EXPECT_EQ(replyStatuses(waiting.get(), 1), std::vector<NtStatus>{STATUS_SUCCESS});
    device.waitIdle();
    const std::vector<std::uint8_t> played = recorder.played();
    ASSERT_EQ(played.size(), kFloodFrames * kBlock + (64u << 10));
    const std::size_t otherAt = static_cast<std::size_t>(std::find(played.begin(), played.end(), 'O') - played.begin());
    EXPECT_GT(otherAt, 0u);
    EXPECT_LT(otherAt, kFloodFrames * kBlock) << "the other client waited for the whole flood";
    server.stop();
    std::filesystem::remove_all(root);
}

TEST(Access, ARuntimeDirectoryOfAnotherUserIsRefused)
{
    // As root, a directory given to nobody; as another user, /tmp, which root owns. Either way
    // its owner could replace the sockets in it.
    const std::string root = runningAsRoot() ? makePrivateDirectory() : std::string();
    const std::string foreign = runningAsRoot() ? root + "/run" : std::string("/tmp");
    if (runningAsRoot()) {
        ASSERT_TRUE(std::filesystem::create_directory(foreign));
        ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNoGroup), 0);
    }
    ASSERT_NE(statOf(foreign).st_uid, ::geteuid());
    const mode_t before = statOf(foreign).st_mode;
    RuntimeDirectory directory;
    std::string error;
    EXPECT_FALSE(directory.prepare({foreign, ""}, error));
    EXPECT_NE(error.find("belongs to uid"), std::string::npos) << error;
    EXPECT_EQ(statOf(foreign).st_mode, before);
    if (runningAsRoot())
        std::filesystem::remove_all(root);
}

} // namespace
} // namespace qvusb::test
