// --record-source: the input of every emulated board carries a file's packets.

#include "DaemonOptions.h"
#include "EmulatedBoards.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qvusb::test {
namespace {

// The option may stand on either side of --emulate. No value, an empty value, or no emulated
// boards makes parsing fail with an error.
TEST(RecordSourceOption, ReachesEveryEmulatedBoard)
{
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
        std::string file;
    };
    const Case cases[] = {
        {{"--emulate", "44,61", "--record-source", "/tmp/in.ts"}, true, "/tmp/in.ts"},
        {{"--record-source", "/tmp/in.ts", "--emulate", "31"}, true, "/tmp/in.ts"},
        {{"--emulate", "44"}, true, ""},
        {{"--emulate", "44", "--record-source"}, false, ""},
        {{"--emulate", "44", "--record-source", ""}, false, ""},
        {{"--record-source", "/tmp/in.ts"}, false, ""}, // a real board's input is its cable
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
        // When the option is absent, each choice keeps an empty record source.
        for (const EmulatedBoardChoice& board : options->emulatedBoards)
            EXPECT_EQ(board.recordSource, c.file);
    }
    EXPECT_NE(daemonUsage().find("--record-source FILE"), std::string::npos);
}

// A file that is not there, or holds no transport stream, keeps the boards from starting, with
// the reason; a stream file lets them start.
TEST(RecordSourceOption, BoardsStartOnlyWithAFileTheyCanRecord)
{
    const std::string root = makePrivateDirectory();
    ASSERT_FALSE(root.empty());
    // Ten 188-byte transport stream packets, each starting with the 0x47 sync byte and padded with
    // 0xFF.
    std::vector<std::uint8_t> stream(188 * 10, 0xFF);
    for (std::size_t i = 0; i < stream.size(); i += 188)
        stream[i] = 0x47;
    // The temporary ofstream is flushed and closed at the end of the statement, before any board
    // opens the file.
    std::ofstream(root + "/good.ts", std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    // Text of 5000 'a' bytes holds no 0x47 sync byte, so no transport stream is found in it.
    std::ofstream(root + "/text.ts") << std::string(5000, 'a');
    struct Case {
        std::string file;
        bool starts;
        const char* reason;
    };
    // Each failing case must name the file and the reason in the error; the missing file gives the
    // system's "No such file" message.
    for (const Case& c : {Case{root + "/good.ts", true, ""}, Case{root + "/missing.ts", false, "No such file"},
                          Case{root + "/text.ts", false, "no transport stream"}}) {
        SCOPED_TRACE(c.file);
        std::vector<EmulatedBoardChoice> choices{EmulatedBoardChoice(31)};
        choices[0].recordSource = c.file;
        // A fresh EmulatedBoards is built for each case, so one case's failed start does not carry
        // into the next.
        EmulatedBoards boards(root, choices, DriverConfig{5000ms, 0ms, root});
        std::string error;
        EXPECT_EQ(boards.start(error, false), c.starts) << error;
        if (!c.starts) {
            EXPECT_NE(error.find(c.file), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace qvusb::test
