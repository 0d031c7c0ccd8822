/*
 * Test helpers for the file system and for raw packets: a temporary directory that deletes itself,
 * and whole-file binary write and read that throw runtime_error on failure. It also builds a
 * single transport packet in any of four sizes, which appendNullPackets repeats as null packets.
 */
#include "streamlens/tests/support/TestFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace streamlens::test {

bool fileExists(const std::string& path)
{
    // stat succeeds for any existing path, directories included.
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X with unique characters and
    // creates the directory.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zem-test-XXXXXX";
    // mkdtemp writes into its argument, so the name goes into a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    m_path = name.data();
}

TempDir::~TempDir()
{
    // Errors go into the error_code, so the destructor never throws, even when the directory is
    // already gone.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // One check after the write also catches a failed open, since that leaves the stream failed
    // too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // istreambuf_iterator reads raw characters without skipping whitespace, so the file comes back
    // byte for byte.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes packet(int pid, int cc, int packetSize, std::uint8_t fill)
{
    Bytes p(188, fill);
    p[0] = 0x47;
    // The PID's top five bits go into byte 1: 0x1FFF gives 0x1F, then 0xFF.
    p[1] = static_cast<std::uint8_t>((pid >> 8) & 0x1F);
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    // 0x10 means payload only, no adaptation field. cc keeps its low four bits, so 17 becomes 1.
    p[3] = static_cast<std::uint8_t>(0x10 | (cc & 0x0F));
    // Any other size leaves 188 bytes. For 208, the sixteen 0xFF bytes come before the four
    // time-stamp bytes.
    if (packetSize == 204 || packetSize == 208)
        p.insert(p.end(), 16, 0xFF);
    if (packetSize == 192 || packetSize == 208)
        p.insert(p.end(), {0x00, 0x01, 0x02, 0x03});
    return p;
}

void appendNullPackets(Bytes& out, std::size_t count, int packetSize)
{
    const Bytes null = packet(0x1FFF, 0, packetSize, 0x00);
    out.reserve(out.size() + count * null.size());
    for (std::size_t i = 0; i < count; ++i)
        out.insert(out.end(), null.begin(), null.end());
}

}  // namespace streamlens::test
