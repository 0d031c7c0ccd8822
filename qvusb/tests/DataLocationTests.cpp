// Where the daemon and its clients look for the files boards are given: the environment, else the
// data directory installed or built beside the program, else the configured installation's.
#include <qvusb/DataLocation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace qvusb {
namespace {

namespace fs = std::filesystem;

// Sets or clears one environment variable for its lifetime, then restores the earlier value, or
// its absence, when destroyed.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        // An unset variable leaves m_old empty, so the destructor unsets it again.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Copying is deleted so that each saved value is restored exactly once.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DataLocation, BesideTheProgramElseTheInstallation)
{
    // The process id keeps parallel runs from sharing the same tree.
    const fs::path root = fs::temp_directory_path() / ("qvusb-data-location-" + std::to_string(::getpid()));
    // The "with" tree has share/qvusb beside its bin; the "without" tree has only bin.
    fs::create_directories(root / "with/bin");
    fs::create_directories(root / "with/share/qvusb");
    fs::create_directories(root / "without/bin");
    // With no program given, the answer is the installation's directory, which is the expected
    // value for every case with no data beside the program.
    const std::string installed = qvusbDefaultDataDirectory("");
    struct Case {
        const char* name;
        std::string program;
        std::string expected;
    };
    // The .. in the second case must resolve to the same directory as the first case.
    const Case cases[] = {
        {"data beside the program", (root / "with/bin/qvusbd").string(), (root / "with/share/qvusb").string()},
        {"through a relative path", (root / "with/bin/../bin/zemctl").string(), (root / "with/share/qvusb").string()},
        {"none beside it", (root / "without/bin/qvusbd").string(), installed},
        {"no program known", "", installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qvusbDefaultDataDirectory(c.program), c.expected);
    }
    EXPECT_TRUE(installed.ends_with("/share/qvusb")) << installed;
    fs::remove_all(root);
}

TEST(DataLocation, TheEnvironmentNamesItForEveryProgram)
{
    // Trailing slashes are stripped, so /srv/qv-data// becomes /srv/qv-data.
    const ScopedVariable set("QVUSB_DATA_DIR", "/srv/qv-data//");
    EXPECT_EQ(qvusbDataDirectory(), "/srv/qv-data");
    // An empty value must not be taken as the directory. Destruction in reverse order restores the
    // first value and then the original.
    const ScopedVariable empty("QVUSB_DATA_DIR", "");
    EXPECT_NE(qvusbDataDirectory(), "");
}

} // namespace
} // namespace qvusb
