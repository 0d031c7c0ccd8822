// Who may use the devices: root, the daemon's own user and, when the daemon was given a group,
// the members of that group. Membership is what the kernel recorded for the connecting process
// (its group and supplementary groups when it connected), not the group file: a user added to
// the group gets the boards with the next login, as for any file the group owns.
//
// The file modes of the runtime directory and the sockets keep outsiders away already; this
// check holds even where those modes were loosened or a socket was reached through another path.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvusb {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};

// The credentials of the process at the other end of a connected Unix socket, as of its
// connect(). False with `error` set when the kernel does not tell them.
bool readPeerCredentials(int fd, PeerCredentials& peer, std::string& error);

class PeerAccess {
public:
    PeerAccess(uid_t daemonUser, std::optional<gid_t> group);

    bool admits(const PeerCredentials& peer) const;
    // Who is admitted, in words, for the log line of a refusal.
    std::string rule() const;

private:
    uid_t m_daemonUser;
    std::optional<gid_t> m_group;
};

} // namespace qvusb
