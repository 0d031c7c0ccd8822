#pragma once

// Temporary directories, files and simple packet files for tests that work on real files.

#include <cstdint>
#include <string>
#include <vector>

namespace streamlens::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const Bytes& data);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

// A packet of pid with payload only, continuity counter cc, filled with fill; packetSize 192 and
// 208 append four time-stamp bytes, 204 and 208 sixteen parity bytes.
Bytes packet(int pid, int cc, int packetSize = 188, std::uint8_t fill = 0xFF);
// count null packets of packetSize, appended to out.
void appendNullPackets(Bytes& out, std::size_t count, int packetSize = 188);

}  // namespace streamlens::test
