// --play-sink: each emulated board writes its play output to a file of its own.

#include "DaemonOptions.h"
#include "EmulatedBoards.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qvusb::test {
namespace {

// The option may come before or after --emulate. A missing or empty value, or the option with no
// emulated boards, is refused with a non-empty error.
TEST(PlaySinkOption, ReachesEveryEmulatedBoard)
{
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
        std::string directory;
    };
    const Case cases[] = {
        {{"--emulate", "44,61", "--play-sink", "/tmp/out"}, true, "/tmp/out"},
        {{"--play-sink", "/tmp/out", "--emulate", "31"}, true, "/tmp/out"},
        {{"--emulate", "44"}, true, ""},
        {{"--emulate", "44", "--play-sink"}, false, ""},
        {{"--emulate", "44", "--play-sink", ""}, false, ""},
        {{"--play-sink", "/tmp/out"}, false, ""}, // real boards have no play sink
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& argument : c.arguments)
            joined += argument + " ";
        SCOPED_TRACE(joined);
        std::string error;
        const auto options = parseDaemonOptions(c.arguments, error);
        ASSERT_EQ(options.has_value(), c.accepted) << error;
        if (!options) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        // Every emulated choice carries the same directory, and an empty one when the option is
        // absent.
        for (const EmulatedBoardChoice& board : options->emulatedBoards)
            EXPECT_EQ(board.playSinkDirectory, c.directory);
    }
    // The usage text must document the option together with its argument.
    EXPECT_NE(daemonUsage().find("--play-sink DIR"), std::string::npos);
}

// The files are named after the boards' serial numbers and start empty; a directory that cannot
// be written keeps the boards from starting, with the reason.
TEST(PlaySinkOption, OneFilePerBoard)
{
    // mkdtemp gives a fresh directory; an empty string means it failed.
    const std::string root = makePrivateDirectory();
    ASSERT_FALSE(root.empty());
    {
        std::vector<EmulatedBoardChoice> choices{EmulatedBoardChoice(31), EmulatedBoardChoice(44)};
        for (EmulatedBoardChoice& choice : choices)
            choice.playSinkDirectory = root;
        // Each block builds its own EmulatedBoards, which is destroyed at the block's end before
        // the next case runs.
        EmulatedBoards boards(root, choices, DriverConfig{5000ms, 0ms, root});
        std::string error;
        ASSERT_TRUE(boards.start(error, false)) << error;
        ASSERT_EQ(boards.boards().size(), 2u);
        // Serial numbers follow the order of the choices, so the first board gets the file ending
        // in 000001.
        EXPECT_EQ(boards.boards()[0].playSinkPath, root + "/play-005156000001.ts");
        EXPECT_EQ(boards.boards()[1].playSinkPath, root + "/play-005156000002.ts");
        for (const EmulatedBoard& board : boards.boards()) {
            ASSERT_TRUE(std::filesystem::exists(board.playSinkPath));
            EXPECT_EQ(std::filesystem::file_size(board.playSinkPath), 0u);
        }
    }
    {
        std::vector<EmulatedBoardChoice> choices{EmulatedBoardChoice(31)};
        // A directory that does not exist makes opening the file fail. The error must name the
        // full file path and the system's message.
        choices[0].playSinkDirectory = root + "/missing";
        EmulatedBoards boards(root, choices, DriverConfig{5000ms, 0ms, root});
        std::string error;
        EXPECT_FALSE(boards.start(error, false));
        EXPECT_NE(error.find(root + "/missing/play-005156000001.ts"), std::string::npos) << error;
        EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    }
    {
        // Without a sink directory the path is empty even before start.
        EmulatedBoards boards(root, {EmulatedBoardChoice(31)}, DriverConfig{5000ms, 0ms, root});
        EXPECT_TRUE(boards.boards()[0].playSinkPath.empty());
    }
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace qvusb::test
