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
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

} // namespace

bool RuntimeDirectory::prepare(const RuntimeDirectoryConfig& config, std::string& error)
{
    if (config.path.empty()) {
        error = "empty runtime directory";
        return false;
    }
    m_path = config.path;
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    m_mode = config.group.empty() ? 0750 : 0770;

    gid_t gid = static_cast<gid_t>(-1);
    if (!config.group.empty() && !lookUpGroup(config.group, gid)) {
        error = "unknown group " + config.group;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_path, ec);
    if (ec) {
        error = "cannot create " + m_path + ": " + ec.message();
        return false;
    }
    struct stat info{};
    if (::lstat(m_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = m_path + " is not a directory";
        return false;
    }
    if (gid != static_cast<gid_t>(-1) && ::chown(m_path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
        error = "cannot give " + m_path + " to group " + config.group + ": " + std::strerror(errno);
        return false;
    }
    // Set explicitly: the umask must not decide who reaches the devices.
    if (::chmod(m_path.c_str(), m_mode) != 0) {
        error = "cannot set the mode of " + m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace qvusb
