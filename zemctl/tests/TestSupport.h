#pragma once

// Files, packets and processes for the zemctl tests.

#include "ProcessRun.h"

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

using zem::engine::test::ChildProcess;
using zem::engine::test::findInPath;
using zem::engine::test::ProcessResult;
using zem::engine::test::runProcess;

ProcessResult runZemctl(const std::vector<std::string>& args);
// The command line of the zemctl under test.
std::vector<std::string> zemctlCommand(const std::vector<std::string>& args);

}  // namespace zemctl::test
