// The directory that holds the device sockets and the emulated EEPROM images. Group members get
// access to the devices through it, everyone else is kept out.
#pragma once

#include <string>
#include <sys/types.h>

namespace qvusb {

struct RuntimeDirectoryConfig {
    std::string path;
    // Empty: the directory is 0750 and the sockets are reached by the daemon's own user and group.
    // Otherwise the directory is 0770 and belongs to this group.
    std::string group;
};

class RuntimeDirectory {
public:
    // Creates the directory (and missing parents) and sets its mode and group. Returns false with
    // a message when that fails.
    bool prepare(const RuntimeDirectoryConfig& config, std::string& error);

    const std::string& path() const { return m_path; }
    std::string fileFor(const std::string& name) const { return m_path + "/" + name; }
    mode_t directoryMode() const { return m_mode; }

private:
    std::string m_path;
    mode_t m_mode = 0750;
};

} // namespace qvusb
