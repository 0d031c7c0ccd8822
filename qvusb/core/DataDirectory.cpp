#include "DataDirectory.h"

#include <qvusb/QvUsbSocketProtocol.h>
#include <qvusb/UniqueFd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qvusb {

namespace {

std::optional<std::string> resolve(const std::string& path, int* error = nullptr)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (error)
        *error = resolved ? 0 : errno;
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// Strictly below `directory`: the directory itself is no file to read.
bool isBelow(const std::string& directory, const std::string& path)
{
    const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}


} // namespace

NtStatus DataDirectory::read(const std::string& name, std::size_t limit, std::vector<std::uint8_t>& content) const
{
    content.clear();
    if (m_directory.empty() || name.empty())
        return STATUS_ACCESS_DENIED;
    const std::optional<std::string> root = resolve(m_directory);
    if (!root)
        return STATUS_ACCESS_DENIED;

    namespace fs = std::filesystem;
    fs::path requested(name);
    if (requested.is_relative())
        requested = fs::path(*root) / requested;
    const std::string normal = requested.lexically_normal().string();
    int error = 0;
    const std::optional<std::string> real = resolve(normal, &error);
    if (!real) {
        // Whether a file outside the directory exists is none of the client's business.
        const bool missing = error == ENOENT || error == ENOTDIR;
        return missing && (isBelow(*root, normal) || isBelow(m_directory, normal)) ? STATUS_OBJECT_NAME_NOT_FOUND
                                                                                     : STATUS_ACCESS_DENIED;
    }
    if (!isBelow(*root, *real))
        return STATUS_ACCESS_DENIED;

    // Non-blocking, so that a FIFO placed in the directory cannot hold the open.
    const qvusb::UniqueFd file(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0)
        return errno == ENOENT ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_ACCESS_DENIED;
    struct stat info{};
    if (::fstat(file.get(), &info) != 0)
        return STATUS_UNSUCCESSFUL;
    if (!S_ISREG(info.st_mode))
        return STATUS_ACCESS_DENIED;
    if (static_cast<std::uintmax_t>(info.st_size) > limit)
        return STATUS_UNSUCCESSFUL;

    // The size is only a hint: the file may change while it is read, so the limit is enforced on
    // what actually arrives.
    content.reserve(static_cast<std::size_t>(info.st_size));
    std::vector<std::uint8_t> chunk(64u << 10);
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || content.size() + static_cast<std::size_t>(std::max<ssize_t>(got, 0)) > limit) {
            content.clear();
            return STATUS_UNSUCCESSFUL;
        }
        if (got == 0)
            return STATUS_SUCCESS;
        content.insert(content.end(), chunk.begin(), chunk.begin() + got);
    }
}

} // namespace qvusb
