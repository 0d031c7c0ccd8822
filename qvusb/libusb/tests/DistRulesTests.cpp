// The udev rule that is installed with the daemon: it must name exactly the boards the daemon
// serves, and give their device nodes to the daemon's user alone.

#include <qvusb/QvUsbProtocol.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qvusb {
namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rule lines of a udev rules file: no comments, no blank lines.
std::vector<std::string> ruleLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// The quoted value after `key` and its "==" (match) or "=" (assignment); empty when absent.
std::string valueOf(const std::string& line, const std::string& key)
{
    std::smatch match;
    const std::regex pattern(key + R"re(==?"([^"]*)")re");
    return std::regex_search(line, match, pattern) ? match[1].str() : std::string();
}

TEST(UdevRule, GivesTheFamilysBoardsToTheDaemonsUserAlone)
{
    const std::string text = readText(QVUSB_DIST_DIR "/60-qvusb.rules");
    ASSERT_FALSE(text.empty());
    const std::vector<std::string> rules = ruleLines(text);
    ASSERT_EQ(rules.size(), 1u) << text;
    const std::string& rule = rules[0];

    EXPECT_EQ(valueOf(rule, R"(ATTR\{idVendor\})"), "1d50");
    std::set<std::string> products;
    std::istringstream alternatives(valueOf(rule, R"(ATTR\{idProduct\})"));
    for (std::string product; std::getline(alternatives, product, '|');)
        products.insert(product);
    std::set<std::string> family;
    for (const std::uint16_t product : kQvUsbProductIds) {
        char id[8];
        std::snprintf(id, sizeof(id), "%04x", product);
        family.insert(id);
    }
    EXPECT_EQ(products, family);

    // The daemon's user is the one systemd creates for it and runs it as.
    const std::string sysusers = readText(QVUSB_DIST_DIR "/qvusb-sysusers.conf");
    EXPECT_NE(sysusers.find("\nu qvusb "), std::string::npos) << sysusers;
    EXPECT_NE(readText(QVUSB_DIST_DIR "/qvusbd.service").find("\nUser=qvusb\n"), std::string::npos);
    EXPECT_EQ(valueOf(rule, "OWNER"), "qvusb");
    EXPECT_EQ(valueOf(rule, "MODE"), "0600");
    // The stations' group gets nothing of the device nodes.
    EXPECT_NE(valueOf(rule, "GROUP"), "qvusb");
    EXPECT_EQ(rule.find("uaccess"), std::string::npos);
}

} // namespace
} // namespace qvusb
