#pragma once

// Files, packets and processes for the zemctl tests.

#include "streamlens/tests/support/TestFiles.h"

#include <string>
#include <vector>

namespace zemctl::test {

using streamlens::test::appendNullPackets;
using streamlens::test::Bytes;
using streamlens::test::fileExists;
using streamlens::test::packet;
using streamlens::test::readFile;
using streamlens::test::TempDir;
using streamlens::test::writeFile;

// A file of the repository's small test streams.
std::string dataFile(const std::string& name);
// A file made by scripts/make-test-streams.sh.
std::string streamFile(const std::string& name);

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
