#pragma once

// A size-limited tmpfs mounted for a test that needs a disk that fills up; unmounted when it goes.
// Mounting needs privileges a test may not have: the test then skips with error().

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zem::engine::test {

class SmallTmpfs {
public:
    // `directory` is created; `size` as mount(8) takes it ("3m").
    SmallTmpfs(std::string directory, const std::string& size) : m_directory(std::move(directory))
    {
        std::error_code ignored;
        std::filesystem::create_directories(m_directory, ignored);
        const std::string options = "size=" + size;
        m_mounted = ::mount("tmpfs", m_directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_mounted)
            m_error = std::strerror(errno);
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_directory.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const std::string& directory() const { return m_directory; }

private:
    std::string m_directory;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace zem::engine::test
