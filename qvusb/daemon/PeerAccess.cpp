/*
 * Reads what the kernel recorded about a connected peer and decides from it whether the peer may
 * use the devices. Root and the daemon's user always pass; otherwise the peer's primary or
 * supplementary groups must contain the configured group.
 */
#include "PeerAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace qvusb {

bool readPeerCredentials(int fd, PeerCredentials& peer, std::string& error)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // A reply of another size than ucred counts as failure as well.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        error = std::string("peer credentials: ") + std::strerror(errno);
        return false;
    }
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    // The kernel says how much room the list needs when the first guess is too small; the list
    // is bounded by the system's limit on supplementary groups.
    std::vector<gid_t> groups(32);
    for (;;) {
        // Rebuilt each pass because the vector may have grown.
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            // On success the kernel reports the bytes actually used, which may be fewer than the
            // room offered.
            groups.resize(length / sizeof(gid_t));
            break;
        }
        // With 40 groups the first call fails with ERANGE and sets length to 160, so the list
        // grows to 40 and the call is repeated; a length that did not grow would loop forever, so
        // it ends as an error.
        if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) {
            error = std::string("peer groups: ") + std::strerror(errno);
            return false;
        }
        groups.resize(length / sizeof(gid_t));
    }
    peer.groups = std::move(groups);
    return true;
}

PeerAccess::PeerAccess(uid_t daemonUser, std::optional<gid_t> group) : m_daemonUser(daemonUser), m_group(group) {}

bool PeerAccess::admits(const PeerCredentials& peer) const
{
    if (peer.uid == 0 || peer.uid == m_daemonUser)
        return true;
    if (!m_group)
        return false;
    // Either the primary gid or any supplementary group matches.
    return peer.gid == *m_group || std::find(peer.groups.begin(), peer.groups.end(), *m_group) != peer.groups.end();
}

std::string PeerAccess::rule() const
{
    std::string text = "only root, uid " + std::to_string(m_daemonUser);
    if (m_group)
        text += " and the members of gid " + std::to_string(*m_group);
    return text + " may connect";
}

} // namespace qvusb
