/*
 * Builds paths into the test data and stream directories fixed at build time, and runs the zemctl
 * executable under test through runProcess.
 */
#include "TestSupport.h"

#include <cstdlib>

namespace zemctl::test {

std::string dataFile(const std::string& name) { return std::string(ZEM_TEST_DATA_DIR) + "/" + name; }
std::string streamFile(const std::string& name) { return std::string(ZEM_STREAMS_DIR) + "/" + name; }

std::vector<std::string> zemctlCommand(const std::vector<std::string>& args)
{
    // The executable path is argv[0], and the test's arguments follow it unchanged.
    std::vector<std::string> argv{ZEMCTL_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProcessResult runZemctl(const std::vector<std::string>& args)
{
    return runProcess(zemctlCommand(args));
}

}  // namespace zemctl::test
