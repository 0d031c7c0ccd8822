// Files the driver reads for a client, such as FPGA images. A client names the file, so only
// regular files below one directory are read: the daemon runs with more rights than its clients
// and must not become a way to read anything else on the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <qvusb/QvUsbProtocol.h>

namespace qvusb {

class DataDirectory {
public:
    // An empty directory refuses every file.
    explicit DataDirectory(std::string directory) : m_directory(std::move(directory)) {}

    // Reads `name` (absolute, or relative to the directory) whole. Symbolic links and ".." are
    // resolved first, so neither leads out of the directory. STATUS_ACCESS_DENIED for anything
    // that resolves outside it or is no regular file, STATUS_OBJECT_NAME_NOT_FOUND for a missing
    // file inside it, STATUS_UNSUCCESSFUL for read errors and files larger than `limit`.
    NtStatus read(const std::string& name, std::size_t limit, std::vector<std::uint8_t>& content) const;

    const std::string& path() const { return m_directory; }

private:
    std::string m_directory;
};

} // namespace qvusb
