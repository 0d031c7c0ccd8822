// A file the daemon made in its runtime directory (a socket, a lock file, a failure note) and
// removes when the holder goes: a device that cannot be set up completely leaves nothing behind,
// and one that is no longer served takes its files with it. Move-only, like the files' one owner.
#pragma once

#include <string>
#include <unistd.h>
#include <utility>

namespace qvusb {

class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(std::string path) : m_path(std::move(path)) {}
    ~OwnedFile() { remove(); }
    OwnedFile(OwnedFile&& other) noexcept : m_path(std::exchange(other.m_path, std::string())) {}
    OwnedFile& operator=(OwnedFile&& other) noexcept
    {
        if (this != &other) {
            remove();
            m_path = std::exchange(other.m_path, std::string());
        }
        return *this;
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    const std::string& path() const { return m_path; }
    // Keeps the file: the holder forgets it without removing it.
    void release() noexcept { m_path.clear(); }

private:
    void remove() noexcept
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        m_path.clear();
    }

    std::string m_path;
};

} // namespace qvusb
