#pragma once

// Running another program from a test and collecting what it printed.

#include <string>
#include <vector>

namespace zem::engine::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not end normally
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH when it has no slash) with stdin from /dev/null.
ProcessResult runProcess(const std::vector<std::string>& argv);
// The path of an executable in PATH, empty when there is none.
std::string findInPath(const std::string& name);

}  // namespace zem::engine::test
