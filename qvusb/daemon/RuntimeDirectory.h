// The directory that holds the device sockets, their lock files and the emulated EEPROM images.
// It belongs to the daemon's user and only that user may write in it (mode 0750): clients only
// list it, connect to sockets and open lock files, so nobody else can remove, replace or plant
// a socket. The group (the devices' group, or the daemon's own without one) may read and
// traverse it; the files the daemon makes in it are given to the same group.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace qvusb {

struct RuntimeDirectoryConfig {
    std::string path;
    // Empty: the directory keeps the daemon's own group, and only root and the daemon's user may
    // use the devices. Otherwise the directory and the files in it belong to this group, whose
    // members may use the devices.
    std::string group;
};

class RuntimeDirectory {
public:
    // Creates the directory (and missing parents), sets its mode and group, and refuses a
    // directory that belongs to another user. Returns false with a message when that fails.
    bool prepare(const RuntimeDirectoryConfig& config, std::string& error);

    const std::string& path() const { return m_path; }
    std::string fileFor(const std::string& name) const { return m_path + "/" + name; }
    // The devices' group, when the daemon was given one.
    std::optional<gid_t> group() const { return m_group; }

    // Gives a file the daemon made in the directory to the devices' group (when there is one)
    // with `mode`, whatever the umask. By path, for sockets (whose descriptor is not the file),
    // or by descriptor.
    bool shareFile(const std::string& path, mode_t mode, std::string& error) const;
    bool shareFile(int fd, const std::string& path, mode_t mode, std::string& error) const;

private:
    static constexpr mode_t kDirectoryMode = 0750;
    std::string m_path;
    std::optional<gid_t> m_group;
};

} // namespace qvusb
