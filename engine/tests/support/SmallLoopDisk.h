#pragma once

// A small file system of its own for a test that needs a disk that fills up, where writes can go
// past the page cache (O_DIRECT), which tmpfs does not offer: an image file made with mkfs, mounted
// through a loop device. Unmounted, and the image removed, when it goes. Making and mounting it
// needs the file system's tools and privileges a test may not have: the test then skips with
// error().

#include "ProcessRun.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace zem::engine::test {

class SmallLoopDisk {
public:
    // `directory` is created and the file system mounted on it; its image lies beside it.
    // `type` is a file system mkfs knows ("ext4").
    SmallLoopDisk(std::string directory, std::uint64_t bytes, const std::string& type = "ext4")
        : m_directory(std::move(directory)), m_image(m_directory + ".img")
    {
        std::error_code error;
        std::filesystem::create_directories(m_directory, error);
        if (error) {
            m_error = "cannot create " + m_directory + ": " + error.message();
            return;
        }
        if (std::FILE* image = std::fopen(m_image.c_str(), "wb"))
            std::fclose(image);
        std::filesystem::resize_file(m_image, bytes, error);
        if (error) {
            m_error = "cannot make the image " + m_image + ": " + error.message();
            return;
        }
        const std::string mkfs = tool("mkfs." + type);
        if (mkfs.empty()) {
            m_error = "mkfs." + type + " is not installed";
            return;
        }
        // No blocks kept back for root: the test runs as root and would write into them.
        const ProcessResult made = type.rfind("ext", 0) == 0 ? runProcess({mkfs, "-q", "-F", "-m", "0", m_image})
                                                             : runProcess({mkfs, m_image});
        if (made.exitCode != 0) {
            m_error = mkfs + " failed: " + made.err;
            return;
        }
        const std::string mount = tool("mount");
        const ProcessResult mounted =
            mount.empty() ? ProcessResult{} : runProcess({mount, "-o", "loop", "-t", type, m_image, m_directory});
        if (mounted.exitCode != 0) {
            m_error = "mount -o loop failed: " + (mount.empty() ? std::string("mount is not installed") : mounted.err);
            return;
        }
        m_mounted = true;
    }
    ~SmallLoopDisk()
    {
        // The loop device goes with the last reference to the mount.
        if (m_mounted && ::umount2(m_directory.c_str(), 0) != 0)
            ::umount2(m_directory.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove(m_image, ignored);
    }
    SmallLoopDisk(const SmallLoopDisk&) = delete;
    SmallLoopDisk& operator=(const SmallLoopDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const std::string& directory() const { return m_directory; }
    // Bytes a file may still take; 0 when it cannot be asked.
    std::uint64_t freeBytes() const
    {
        struct statvfs stats {};
        if (::statvfs(m_directory.c_str(), &stats) != 0)
            return 0;
        return static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
    }

private:
    // The tools live in the administrator's directories, which a test's PATH may lack.
    static std::string tool(const std::string& name)
    {
        std::string found = findInPath(name);
        for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
            if (found.empty() && std::filesystem::exists(directory + name))
                found = directory + name;
        return found;
    }

    std::string m_directory;
    std::string m_image;
    bool m_mounted = false;
    std::string m_error;
};

} // namespace zem::engine::test
