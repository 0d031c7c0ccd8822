#pragma once

// Files, packets and processes for the zemctl tests.

#include <cstdint>
#include <string>
#include <vector>

namespace zemctl::test {

using Bytes = std::vector<std::uint8_t>;

// A file of the repository's small test streams.
std::string dataFile(const std::string& name);
// A file made by scripts/make-test-streams.sh.
std::string streamFile(const std::string& name);
bool fileExists(const std::string& path);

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

// A packet of pid with payload only, continuity counter cc, filled with fill; packetSize 192 and
// 208 append four time-stamp bytes, 204 and 208 sixteen parity bytes.
Bytes packet(int pid, int cc, int packetSize = 188, std::uint8_t fill = 0xFF);
// count null packets of packetSize, appended to out.
void appendNullPackets(Bytes& out, std::size_t count, int packetSize = 188);

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not end normally
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH when it has no slash) and collects its output.
ProcessResult runProcess(const std::vector<std::string>& argv);
ProcessResult runZemctl(const std::vector<std::string>& args);
// The path of an executable in PATH, empty when there is none.
std::string findInPath(const std::string& name);

}  // namespace zemctl::test
