/*
 * Prepares the daemon's runtime directory and gives the files in it their group and mode.
 * prepare() resolves the optional group name, creates the path, refuses anything that is not a
 * directory owned by the effective user, then sets group and mode. prepare() must succeed before
 * shareFile(), which uses the group found there.
 */
#include "RuntimeDirectory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvusb {

namespace {

bool lookUpGroup(const std::string& name, gid_t& gid)
{
    // A group entry that does not fit these 16384 bytes fails like an unknown name.
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

bool RuntimeDirectory::prepare(const RuntimeDirectoryConfig& config, std::string& error)
{
    if (config.path.empty()) {
        error = "empty runtime directory";
        return false;
    }
    m_path = config.path;
    // "/run/qvusb//" becomes "/run/qvusb", so fileFor() never makes a double slash; a lone "/" is
    // kept.
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();

    // Reset first, so a prepare that fails on the group name leaves no group from an earlier call.
    m_group.reset();
    if (!config.group.empty()) {
        gid_t gid = 0;
        if (!lookUpGroup(config.group, gid)) {
            error = "unknown group " + config.group;
            return false;
        }
        m_group = gid;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_path, ec);
    if (ec) {
        error = "cannot create " + m_path + ": " + ec.message();
        return false;
    }
    struct stat info{};
    // lstat, so a symbolic link at the path is refused rather than followed.
    if (::lstat(m_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = m_path + " is not a directory";
        return false;
    }
    // Whoever owns the directory can replace the sockets in it, and clients take its owner for
    // the daemon's user.
    if (info.st_uid != ::geteuid()) {
        error = m_path + " belongs to uid " + std::to_string(info.st_uid) + ", not to the daemon's user (uid " +
                std::to_string(::geteuid()) + ")";
        return false;
    }
    // A uid of -1 keeps the owner and changes only the group.
    if (m_group && ::chown(m_path.c_str(), static_cast<uid_t>(-1), *m_group) != 0) {
        error = systemError("cannot give " + m_path + " to group " + config.group);
        return false;
    }
    // Set explicitly: the umask must not decide who reaches the devices.
    if (::chmod(m_path.c_str(), kDirectoryMode) != 0) {
        error = systemError("cannot set the mode of " + m_path);
        return false;
    }
    return true;
}

bool RuntimeDirectory::shareFile(const std::string& path, mode_t mode, std::string& error) const
{
    // lchown changes the entry at the path itself, not the target of a link.
    if (m_group && ::lchown(path.c_str(), static_cast<uid_t>(-1), *m_group) != 0) {
        error = systemError("cannot give " + path + " to the devices' group");
        return false;
    }
    if (::chmod(path.c_str(), mode) != 0) {
        error = systemError("cannot set the mode of " + path);
        return false;
    }
    return true;
}

bool RuntimeDirectory::shareFile(int fd, const std::string& path, mode_t mode, std::string& error) const
{
    // By descriptor, the change reaches the open file even if its name has since changed.
    if (m_group && ::fchown(fd, static_cast<uid_t>(-1), *m_group) != 0) {
        error = systemError("cannot give " + path + " to the devices' group");
        return false;
    }
    if (::fchmod(fd, mode) != 0) {
        error = systemError("cannot set the mode of " + path);
        return false;
    }
    return true;
}

} // namespace qvusb
