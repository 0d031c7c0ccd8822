/*
 * Checks how zemctl turns its arguments into a ParsedCommand, and how the built executable reports
 * help and failures. The words helper splits a test line into arguments for CommandLine::parse,
 * whose kind picks which options struct (info, play, loop, boards, regs or record) holds the
 * parsed values; an Invalid kind carries its reason in error. The usage tests check that one
 * command's usage is a small slice of the whole help. Two parameterized tables list refused
 * argument lines with a piece of the expected message, and failing runs of the real program with
 * their exit status and stderr text, using TempDir, writeFile and runZemctl from TestSupport.
 */
#include "TestSupport.h"

#include "zemctl/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace zemctl;
using namespace zemctl::test;
using Kind = ParsedCommand::Kind;

// Splits only on the space character, with no quoting, so runs of spaces give no empty words:
// "info  a.ts " becomes {"info", "a.ts"}, and "" becomes an empty vector, which is how the table
// reaches the "no command" case.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            if (!word.empty())
                out.push_back(word);
            // Cleared even when empty, so the next word starts fresh after each space.
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it, so it is pushed here or it would be lost.
    if (!word.empty())
        out.push_back(word);
    return out;
}

TEST(CommandLine, Info)
{
    // With no options, json stays false; the file is the single positional argument.
    ParsedCommand c = CommandLine::parse(words("info a.ts"));
    ASSERT_EQ(c.kind, Kind::Info) << c.error;
    EXPECT_EQ(c.info.file, "a.ts");
    EXPECT_FALSE(c.info.json);

    // Options may come before the positional FILE as well as after it.
    c = CommandLine::parse(words("info --json a.ts"));
    ASSERT_EQ(c.kind, Kind::Info) << c.error;
    EXPECT_TRUE(c.info.json);
}

TEST(CommandLine, Play)
{
    ParsedCommand c = CommandLine::parse(words("play a.ts"));
    ASSERT_EQ(c.kind, Kind::Play) << c.error;
    const PlayOptions& plain = c.play;
    EXPECT_EQ(plain.file, "a.ts");
    EXPECT_FALSE(plain.board.has_value());
    EXPECT_FALSE(plain.demo);
    EXPECT_FALSE(plain.loop);
    // Defaults with no options: one pass and the full range 0 to 1000, the same bounds the refusal
    // "0 <= START < STOP <= 1000" names.
    EXPECT_EQ(plain.passes, 1u);
    EXPECT_EQ(plain.rangeStart, 0u);
    EXPECT_EQ(plain.rangeStop, 1000u);
    EXPECT_FALSE(plain.bitrate.has_value());
    EXPECT_FALSE(plain.restampPcr || plain.restampPtsDts || plain.restampTotTdt || plain.restampContinuity);
    EXPECT_FALSE(plain.errorInsertion);
    EXPECT_FALSE(plain.json);

    // Both "--passes=3" and "--passes 3" forms are accepted. In --restamp, pts sets restampPtsDts
    // and cc sets restampContinuity, while tdt is absent so restampTotTdt stays false. --errors
    // takes MODE,DISTANCE,COUNT, here 2, 1000 and 1.
    c = CommandLine::parse(
        words("play a.ts --board 349335191553 --passes=3 --range 250,750 --bitrate 5000000 --restamp pcr,pts,cc "
              "--errors 2,1000,1"));
    ASSERT_EQ(c.kind, Kind::Play) << c.error;
    const PlayOptions& p = c.play;
    ASSERT_TRUE(p.board.has_value());
    // The board keeps the text as typed; which board it means is not settled by the parser.
    EXPECT_EQ(p.board->text(), "349335191553");
    EXPECT_EQ(p.passes, 3u);
    EXPECT_EQ(p.rangeStart, 250u);
    EXPECT_EQ(p.rangeStop, 750u);
    EXPECT_EQ(p.bitrate, 5'000'000u);
    EXPECT_TRUE(p.restampPcr && p.restampPtsDts && p.restampContinuity);
    EXPECT_FALSE(p.restampTotTdt);
    EXPECT_TRUE(p.errorInsertion);
    EXPECT_EQ(p.errorMode, 2);
    EXPECT_EQ(p.errorDistance, 1000u);
    EXPECT_EQ(p.errorCount, 1u);

    // Flags may surround the file in any order, including --json after it.
    c = CommandLine::parse(words("play --demo --loop a.ts --json"));
    ASSERT_EQ(c.kind, Kind::Play) << c.error;
    EXPECT_TRUE(c.play.demo);
    EXPECT_TRUE(c.play.loop);
    EXPECT_TRUE(c.play.json);
}

TEST(CommandLine, LoopWithEverything)
{
    // The list order of --restamp does not matter. A value that starts with '-', such as the -3600
    // offset, is taken as the option's value rather than as an option. 4294967295 is the largest
    // DISTANCE accepted, and 4294967296 is refused in the table below.
    const ParsedCommand c = CommandLine::parse(
        words("loop in.ts out.ts --passes=3 --bitrate 5000000 --restamp cc,pcr,tdt --time-mode 2 --time-offset -3600 "
              "--errors 3,4294967295,2"));
    ASSERT_EQ(c.kind, Kind::Loop) << c.error;
    const LoopOptions& l = c.loop;
    EXPECT_EQ(l.input, "in.ts");
    EXPECT_EQ(l.output, "out.ts");
    EXPECT_EQ(l.passes, 3u);
    EXPECT_EQ(l.bitrate, 5'000'000u);
    EXPECT_TRUE(l.restampPcr);
    EXPECT_FALSE(l.restampPtsDts);
    EXPECT_TRUE(l.restampTotTdt);
    EXPECT_TRUE(l.restampContinuity);
    EXPECT_EQ(l.timeMode, 2);
    EXPECT_EQ(l.timeOffset, -3600);
    EXPECT_TRUE(l.errorInsertion);
    EXPECT_EQ(l.errorMode, 3);
    EXPECT_EQ(l.errorDistance, 4'294'967'295u);
    EXPECT_EQ(l.errorCount, 2u);
}

TEST(CommandLine, LoopDefaults)
{
    // loop needs both --passes and --bitrate; 100000 is the lowest bitrate accepted, since 99999
    // is refused below.
    const ParsedCommand c = CommandLine::parse(words("loop in.ts out.ts --passes 1 --bitrate 100000"));
    ASSERT_EQ(c.kind, Kind::Loop) << c.error;
    // Without --restamp, --errors or --time-mode every restamp flag is off, no errors are inserted
    // and timeMode is 0.
    EXPECT_FALSE(c.loop.restampPcr || c.loop.restampPtsDts || c.loop.restampTotTdt || c.loop.restampContinuity);
    EXPECT_FALSE(c.loop.errorInsertion);
    EXPECT_EQ(c.loop.timeMode, 0);
}

TEST(CommandLine, BoardsAndRegs)
{
    ParsedCommand c = CommandLine::parse(words("boards"));
    ASSERT_EQ(c.kind, Kind::Boards) << c.error;
    EXPECT_FALSE(c.boards.json);
    c = CommandLine::parse(words("boards --json"));
    ASSERT_EQ(c.kind, Kind::Boards) << c.error;
    EXPECT_TRUE(c.boards.json);

    c = CommandLine::parse(words("regs"));
    ASSERT_EQ(c.kind, Kind::Regs) << c.error;
    // regs may be given without a board, leaving board empty.
    EXPECT_FALSE(c.regs.board.has_value());
    // A number of the listing, or a serial number in decimal or hexadecimal: which one is decided
    // against the listing.
    for (const char* board : {"0", "99", "100", "349335191553", "0x5156000001", "005156000001"}) {
        // Each form is kept verbatim, including leading zeros and the 0x prefix, because text()
        // must equal the argument.
        c = CommandLine::parse(words(std::string("regs ") + board));
        ASSERT_EQ(c.kind, Kind::Regs) << c.error;
        ASSERT_TRUE(c.regs.board.has_value()) << board;
        EXPECT_EQ(c.regs.board->text(), board);
    }
}

TEST(CommandLine, Help)
{
    // Every command's help, or one command's.
    const std::pair<const char*, const char*> cases[] = {
        {"--help", ""},
        {"-h", ""},
        {"help", ""},
        {"help frob", ""},
        {"info --help", "info"},
        {"loop a b --help", "loop"},
        {"help play", "play"},
        {"regs -h", "regs"},
    };
    // A help request wins over everything else on the line: "loop a b --help" asks for loop's help
    // even though --passes and --bitrate are missing. "help frob" names no known command, so
    // command is empty and the whole help is meant.
    for (const auto& [line, command] : cases) {
        const ParsedCommand c = CommandLine::parse(words(line));
        EXPECT_EQ(c.kind, Kind::Help) << line;
        EXPECT_EQ(c.command, command) << line;
    }
}

// A command's usage is its own part of the whole help: its synopsis lines, its explanation with
// its options, and how boards are named for the commands that take one.
TEST(CommandLine, UsageOfOneCommand)
{
    // The full help, used to check that one command's usage stays well under half its size.
    const std::string all = CommandLine::usage();
    const char* commands[] = {"info", "loop",      "play",   "record", "monitor", "boards",
                              "regs", "modulator", "update", "send",   "receive"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const std::string usage = CommandLine::usage(command);
        // rfind with position 0 only matches at the start, so the usage must begin with this
        // command's synopsis.
        EXPECT_EQ(usage.rfind(std::string("Usage:\n  zemctl ") + command + " ", 0), 0u) << usage;
        // The explanation paragraph begins after a blank line with the command's name.
        EXPECT_NE(usage.find(std::string("\n\n") + command + " "), std::string::npos) << usage;
        // No other command's synopsis line may appear, so the usage is this command's alone.
        for (const char* other : commands) {
            if (std::string(other) != command)
                EXPECT_EQ(usage.find(std::string("  zemctl ") + other + " "), std::string::npos) << other;
        }
        EXPECT_LT(usage.size(), all.size() / 2);
        // The paragraph that explains BOARD must appear exactly when the usage mentions BOARD at
        // all.
        const bool namesBoards = usage.find("BOARD") != std::string::npos;
        EXPECT_EQ(usage.find("\nBOARD  names a board") != std::string::npos, namesBoards);
    }
    // Options are listed per command: play shows --range but not record's --loop-files.
    EXPECT_NE(CommandLine::usage("play").find("  --range START,STOP"), std::string::npos);
    EXPECT_EQ(CommandLine::usage("play").find("  --loop-files N"), std::string::npos);
    // No command or an unknown one: the synopsis of every command, and where the rest is.
    const std::string synopsis = CommandLine::usage("frob");
    EXPECT_EQ(synopsis, CommandLine::usage(""));
    for (const char* command : commands)
        EXPECT_NE(synopsis.find(std::string("  zemctl ") + command + " "), std::string::npos) << command;
    // The synopsis leaves out the exit status section.
    EXPECT_EQ(synopsis.find("Exit status"), std::string::npos);
}

TEST(CommandLine, RecordAndMonitor)
{
    // --pids reads each entry as hexadecimal with 0x or as decimal, so 0x100 becomes 256; 8191 is
    // the largest PID accepted, while 8192 and 0x2000 are refused below.
    const ParsedCommand record =
        CommandLine::parse(words("record out.ts --board 42 --seconds 10 --loop-files 3 --timestamps --pids 0x100,257,8191 --json"));
    ASSERT_EQ(record.kind, Kind::Record) << record.error;
    EXPECT_EQ(record.record.output, "out.ts");
    ASSERT_TRUE(record.record.board.has_value());
    EXPECT_EQ(record.record.board->text(), "42");
    EXPECT_FALSE(record.record.demo);
    EXPECT_EQ(record.record.seconds, std::optional<std::uint32_t>(10));
    EXPECT_FALSE(record.record.megabytes);
    EXPECT_EQ(record.record.loopFiles, 3);
    EXPECT_TRUE(record.record.timeStamps);
    EXPECT_EQ(record.record.pids, (std::vector<std::uint16_t>{256, 257, 8191}));
    EXPECT_TRUE(record.record.json);

    // --megabytes is used in place of --seconds; loopFiles defaults to 0 and the PID list to
    // empty.
    const ParsedCommand plain = CommandLine::parse(words("record out.ts --demo --megabytes 7"));
    ASSERT_EQ(plain.kind, Kind::Record) << plain.error;
    EXPECT_TRUE(plain.record.demo);
    EXPECT_EQ(plain.record.megabytes, std::optional<std::uint32_t>(7));
    EXPECT_EQ(plain.record.loopFiles, 0);
    EXPECT_FALSE(plain.record.timeStamps);
    EXPECT_TRUE(plain.record.pids.empty());

    // monitor fills the same record options as record, with no output file and no board here.
    const ParsedCommand monitor = CommandLine::parse(words("monitor --seconds 3 --json"));
    ASSERT_EQ(monitor.kind, Kind::Monitor) << monitor.error;
    EXPECT_EQ(monitor.record.seconds, std::optional<std::uint32_t>(3));
    EXPECT_TRUE(monitor.record.json);
    EXPECT_FALSE(monitor.record.board);
}

// One refused argument line and a fragment its error message must contain.
struct BadCase {
    const char* line;
    const char* mentions;  // a part of the message that tells what is wrong
};

// Lets gtest print a failing parameter as its quoted argument line instead of raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << "\"" << c.line << "\""; }

class BadArguments : public testing::TestWithParam<BadCase> {};

// Both checks matter: the line must be refused, and the message must name the actual problem
// rather than any error.
TEST_P(BadArguments, AreRefusedWithAReason)
{
    const ParsedCommand c = CommandLine::parse(words(GetParam().line));
    EXPECT_EQ(c.kind, Kind::Invalid) << GetParam().line;
    EXPECT_NE(c.error.find(GetParam().mentions), std::string::npos) << c.error;
}

// Arguments starting with '-' are read as options where an option may stand, so "regs -1" is an
// unknown option, while "--board -3" is refused as a board value. The empty line yields no words
// at all and so no command.
INSTANTIATE_TEST_SUITE_P(
    Table, BadArguments,
    testing::Values(BadCase{"", "no command"}, BadCase{"convert a.ts", "unknown command 'convert'"},
                    BadCase{"info", "FILE is missing"}, BadCase{"info a.ts b.ts", "only one FILE"},
                    BadCase{"info a.ts --xml", "unknown option --xml"}, BadCase{"info a.ts --json --json", "twice"},
                    BadCase{"info a.ts --json=1", "takes no value"}, BadCase{"loop in.ts", "IN and OUT"},
                    BadCase{"loop a b c --passes 1 --bitrate 5000000", "only IN and OUT"},
                    BadCase{"loop a b --bitrate 5000000", "--passes N is needed"},
                    BadCase{"loop a b --passes 0 --bitrate 5000000", "--passes must be"},
                    BadCase{"loop a b --passes -1 --bitrate 5000000", "--passes must be"},
                    BadCase{"loop a b --passes 2x --bitrate 5000000", "'2x'"},
                    BadCase{"loop a b --passes 1000001 --bitrate 5000000", "--passes must be"},
                    BadCase{"loop a b --passes 2", "--bitrate BPS is needed"},
                    BadCase{"loop a b --passes 2 --bitrate 99999", "100000 to 214000000"},
                    BadCase{"loop a b --passes 2 --bitrate 214000001", "100000 to 214000000"},
                    BadCase{"loop a b --passes 2 --bitrate 5e6", "'5e6'"},
                    BadCase{"loop a b --passes 2 --bitrate", "needs a value"},
                    BadCase{"loop a b --passes 2 --passes 3 --bitrate 5000000", "--passes given twice"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --restamp pcr,dts", "unknown name 'dts'"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --restamp pcr,,cc", "unknown name ''"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --restamp pcr,pcr", "pcr given twice"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --restamp tdt --time-mode 3", "--time-mode must be"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --time-mode 1", "add tdt to --restamp"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --restamp tdt --time-offset 60", "--time-mode 2"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --restamp tdt --time-mode 2 --time-offset 1.5",
                            "--time-offset must be"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --errors 4,10,1", "MODE must be"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --errors 1,0,1", "DISTANCE must be"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --errors 1,4294967296,1", "DISTANCE must be"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --errors 1,10,0", "COUNT must be"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 --errors 1,10", "MODE,DISTANCE,COUNT"},
                    BadCase{"loop a b --passes 2 --bitrate 5000000 -x", "unknown option -x"},
                    BadCase{"boards 1", "unexpected argument '1'"}, BadCase{"boards --json=yes", "takes no value"},
                    BadCase{"boards --all", "unknown option --all"}, BadCase{"regs 0x", "'0x'"},
                    BadCase{"regs -1", "unknown option -1"}, BadCase{"regs first", "'first'"},
                    BadCase{"regs 1 2", "only one BOARD"}, BadCase{"regs ABCDEF12345", "'ABCDEF12345'"},
                    BadCase{"regs 0x10000000000000000", "serial number in hexadecimal"},
                    BadCase{"modulator 0xZ show", "'0xZ'"}, BadCase{"update +1 fpga a.qvxpof", "'+1'"},
                    BadCase{"monitor --board x1", "serial number"},
                    BadCase{"regs --json", "unknown option --json"}, BadCase{"play", "FILE is missing"},
                    BadCase{"play a.ts b.ts", "only one FILE"},
                    BadCase{"play a.ts --board 7 --demo", "--board and --demo exclude each other"},
                    BadCase{"play a.ts --board first", "serial number"}, BadCase{"play a.ts --board -3", "not '-3'"},
                    BadCase{"play a.ts --loop --passes 3", "give one of them"},
                    BadCase{"play a.ts --passes 0", "--passes must be"},
                    BadCase{"play a.ts --range 750,250", "0 <= START < STOP <= 1000"},
                    BadCase{"play a.ts --range 500,500", "0 <= START < STOP <= 1000"},
                    BadCase{"play a.ts --range 0,1001", "0 <= START < STOP <= 1000"},
                    BadCase{"play a.ts --range 250", "START,STOP"},
                    BadCase{"play a.ts --bitrate 99999", "100000 to 214000000"},
                    BadCase{"play a.ts --restamp pcr,dts", "unknown name 'dts'"},
                    BadCase{"play a.ts --errors 1,10", "MODE,DISTANCE,COUNT"},
                    BadCase{"play a.ts --demo=1", "takes no value"}, BadCase{"play a.ts --loop --loop", "twice"},
                    BadCase{"record", "OUT is missing"}, BadCase{"record a.ts b.ts", "only one OUT"},
                    BadCase{"record a.ts --board 7 --demo", "--board and --demo exclude each other"},
                    BadCase{"record a.ts --seconds 0", "--seconds must be"},
                    BadCase{"record a.ts --seconds 86401", "--seconds must be"},
                    BadCase{"record a.ts --megabytes 0", "--megabytes must be"},
                    BadCase{"record a.ts --seconds 5 --megabytes 5", "exclude each other"},
                    BadCase{"record a.ts --loop-files 3", "needs --seconds or --megabytes"},
                    BadCase{"record a.ts --seconds 5 --loop-files 0", "--loop-files must be"},
                    BadCase{"record a.ts --seconds 5 --loop-files 101", "--loop-files must be"},
                    BadCase{"record a.ts --pids 8192", "--pids takes PIDs"},
                    BadCase{"record a.ts --pids 0x2000", "--pids takes PIDs"},
                    BadCase{"record a.ts --pids 256,,257", "--pids takes PIDs"},
                    BadCase{"record a.ts --pids video", "--pids takes PIDs"},
                    BadCase{"record a.ts --timestamps=1", "takes no value"},
                    BadCase{"monitor a.ts", "unexpected argument 'a.ts'"},
                    BadCase{"monitor --megabytes 5", "unknown option --megabytes"},
                    BadCase{"monitor --seconds x", "--seconds must be"}));

// The error paths of the real executable: a message on stderr, nothing on stdout, and the status
// says which kind of failure it was.
struct ExitCase {
    // Also becomes the test's name through the name generator at the end of the table.
    const char* name;
    std::vector<std::string> args;  // "@" stands for the temporary directory
    // The expected process exit status.
    int exitCode;
    // A fragment that stderr must contain.
    const char* stderrMentions;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExecutableErrors : public testing::TestWithParam<ExitCase> {};

TEST_P(ExecutableErrors, ReportOnStderrWithStatus)
{
    // A fresh directory per case holds three inputs: 10000 zero bytes that hold no transport
    // stream, an empty file, and 100 null packets that form a valid stream.
    TempDir dir;
    writeFile(dir.path("zeros.ts"), Bytes(10'000, 0x00));
    writeFile(dir.path("empty.ts"), {});
    Bytes packets;
    appendNullPackets(packets, 100);
    writeFile(dir.path("ok.ts"), packets);

    std::vector<std::string> args;
    // Only the first '@' in each argument is replaced, which covers every argument in the table.
    for (std::string arg : GetParam().args) {
        if (const auto at = arg.find('@'); at != std::string::npos)
            arg.replace(at, 1, dir.path());
        args.push_back(arg);
    }
    // Runs the built program as a separate process, capturing stdout, stderr and the exit status.
    const ProcessResult r = runZemctl(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_NE(r.err.find(GetParam().stderrMentions), std::string::npos) << r.err;
    // A failure writes nothing to stdout, so output meant for a pipe is never mixed with an error.
    EXPECT_EQ(r.out, "");
    // Only failures with the usage status must also show usage text.
    if (GetParam().exitCode == kExitUsage) {
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    }
}

// Problems with the arguments end with status 2, including the same file given as IN and OUT and
// an unreadable --bitrate. Problems reading or writing files, or finding a stream, end with status
// 1. The last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecutableErrors,
    testing::Values(ExitCase{"noArguments", {}, 2, "no command given"},
                    ExitCase{"missingFile", {"info", "@/missing.ts"}, 1, "No such file or directory"},
                    ExitCase{"directory", {"info", "@"}, 1, "Is a directory"},
                    ExitCase{"noSync", {"info", "@/zeros.ts"}, 1, "no transport stream found"},
                    ExitCase{"empty", {"info", "@/empty.ts", "--json"}, 1, "the file is empty"},
                    ExitCase{"badOption", {"info", "@/ok.ts", "--verbose"}, 2, "unknown option --verbose"},
                    ExitCase{"loopMissingInput", {"loop", "@/missing.ts", "@/out.ts", "--passes", "2", "--bitrate", "5000000"}, 1,
                             "cannot read"},
                    ExitCase{"loopNoSync", {"loop", "@/zeros.ts", "@/out.ts", "--passes", "2", "--bitrate", "5000000"}, 1,
                             "no transport stream found"},
                    ExitCase{"loopSameFile", {"loop", "@/ok.ts", "@/ok.ts", "--passes", "2", "--bitrate", "5000000"}, 2,
                             "the same file"},
                    ExitCase{"loopUnwritable", {"loop", "@/ok.ts", "@/no/such/dir/out.ts", "--passes", "2", "--bitrate", "5000000"},
                             1, "cannot write"},
                    ExitCase{"loopBadBitrate", {"loop", "@/ok.ts", "@/out.ts", "--passes", "2", "--bitrate", "fast"}, 2,
                             "--bitrate must be"}),
    [](const testing::TestParamInfo<ExitCase>& test) { return std::string(test.param.name); });

// Help is not a failure: it exits with 0, writes the whole help to stdout exactly as usage()
// returns it, and writes nothing to stderr.
TEST(Executable, HelpOnStdout)
{
    for (const char* help : {"--help", "help"}) {
        const ProcessResult r = runZemctl({help});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, CommandLine::usage());
        EXPECT_EQ(r.err, "");
    }
    // A command's own help matches usage("record") exactly.
    const ProcessResult r = runZemctl({"record", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, CommandLine::usage("record"));
    EXPECT_EQ(r.err, "");
}

// A usage error says why on one line and shows the command's own usage, not every command's.
TEST(Executable, AUsageErrorShowsTheCommandsUsage)
{
    struct Case {
        std::vector<std::string> args;
        std::string reason;
        std::string command;
    };
    // Each reason starts with the command's name. BoardName::forms() supplies the allowed board
    // forms, so the expected text follows any change to them. The unknown command gets an empty
    // command, whose usage is the synopsis of every command.
    const Case cases[] = {
        {{"play", "a.ts", "--passes", "0"}, "play: --passes must be a whole number from 1 to 1000000, not '0'", "play"},
        {{"modulator", "2", "tune"}, "modulator: the action is show or set, not 'tune'", "modulator"},
        {{"regs", "first"}, std::string("regs: BOARD must be ") + BoardName::forms() + ", not 'first'", "regs"},
        {{"frob"}, "unknown command 'frob'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult r = runZemctl(c.args);
        EXPECT_EQ(r.exitCode, kExitUsage);
        EXPECT_EQ(r.out, "");
        // stderr must match exactly: the program's prefix, the one-line reason, a blank line, then
        // that command's usage.
        EXPECT_EQ(r.err, "zemctl: " + c.reason + "\n\n" + CommandLine::usage(c.command));
    }
}

}  // namespace
