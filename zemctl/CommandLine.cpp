/*
 * Turns zemctl's arguments into a ParsedCommand and holds the help text. parse checks for help
 * first and then dispatches on the first word to one parser per command. Each parser splits the
 * remaining words into positionals, value options and flags with splitArguments, then checks
 * ranges and combinations; the first error ends parsing as an Invalid result whose message is
 * prefixed with the command name. usage() is the whole help text, and usage(command) cuts one
 * command's synopsis and paragraphs out of it.
 */
#include "zemctl/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

namespace zemctl {

namespace {

// Every parse error ends in this result: kind Invalid and the message, with all other fields left
// at their defaults.
ParsedCommand invalid(std::string message)
{
    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Invalid;
    parsed.error = std::move(message);
    return parsed;
}

bool isHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// A whole decimal number in [low, high]; no sign unless low is negative, nothing after the digits.
template <typename T>
std::optional<T> parseNumber(const std::string& text, T low, T high)
{
    // A leading '-' is refused whenever low is not negative, so "-0" cannot pass as 0 in a range
    // that starts at 0; a '+' sign is never taken.
    if (text.empty() || text.front() == '+' || (low >= 0 && text.front() == '-'))
        return std::nullopt;
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The ptr check refuses trailing text such as "10x" or "10 ", and overflow makes from_chars
    // fail; parseNumber<int>("4", 1, 3) gives nullopt for being out of range.
    if (ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

std::vector<std::string> splitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // getline drops an empty last piece, so a trailing comma adds it back: "pcr," gives {"pcr",
    // ""}, "," gives {"", ""}, and an empty text gives no parts.
    while (std::getline(in, part, ','))
        parts.push_back(part);
    if (!text.empty() && text.back() == ',')
        parts.emplace_back();
    return parts;
}

// Options of a command: "--name value" or "--name=value", each at most once, and positional
// arguments in order.
struct SplitArguments {
    // Words not starting with "--", in the order given; a lone "-" counts as one.
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;
    // Empty on success; the first problem found stops the split and is stored here.
    std::string error;
};

SplitArguments splitArguments(const std::vector<std::string>& args, std::size_t first,
                              const std::vector<std::string>& valueOptions, const std::vector<std::string>& flagOptions)
{
    SplitArguments split;
    const auto contains = [](const std::vector<std::string>& names, const std::string& name) {
        for (const auto& n : names)
            if (n == name)
                return true;
        return false;
    };
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A longer word starting with a single '-' is an unknown option and not a positional, so
        // "-5" is refused rather than taken as a negative number.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (arg.size() > 1 && arg[0] == '-') {
                split.error = "unknown option " + arg;
                return split;
            }
            split.positional.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Only the first '=' splits, so "--x=a=b" gives the value "a=b", and "--x=" gives an empty
        // value, which still counts as a value.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (contains(flagOptions, name)) {
            if (value) {
                split.error = name + " takes no value";
                return split;
            }
            if (contains(split.flags, name)) {
                split.error = name + " given twice";
                return split;
            }
            split.flags.push_back(name);
            continue;
        }
        if (!contains(valueOptions, name)) {
            split.error = "unknown option " + name;
            return split;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                split.error = name + " needs a value";
                return split;
            }
            // Without '=', the next word is taken as the value even when it starts with "--", so
            // "--bitrate --json" takes "--json" as the bitrate.
            value = args[++i];
        }
        // emplace keeps the first value and reports false for a repeat, which becomes the "given
        // twice" error.
        if (!split.options.emplace(name, *value).second) {
            split.error = name + " given twice";
            return split;
        }
    }
    return split;
}

const std::string* optionValue(const SplitArguments& split, const char* name)
{
    // The pointer refers into split and stays valid only while split lives; it is nullptr when the
    // option was not given.
    const auto it = split.options.find(name);
    return it == split.options.end() ? nullptr : &it->second;
}

ParsedCommand parseInfo(const std::vector<std::string>& args)
{
    const SplitArguments split = splitArguments(args, 1, {}, {"--json"});
    if (!split.error.empty())
        return invalid("info: " + split.error);
    if (split.positional.size() != 1)
        return invalid(split.positional.empty() ? "info: FILE is missing" : "info: only one FILE is taken");
    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Info;
    parsed.info.file = split.positional.front();
    // --json is info's only flag, so any flag means JSON.
    parsed.info.json = !split.flags.empty();
    return parsed;
}

std::optional<std::string> parseRestamp(const std::string& text, StreamAdaptation& loop)
{
    // Each part must be one of the four names, and an empty part (from "pcr,," or a trailing
    // comma) is unknown. A name whose flag is already set is refused as given twice, and an empty
    // --restamp value sets nothing.
    for (const std::string& name : splitCommas(text)) {
        bool* flag = nullptr;
        if (name == "pcr")
            flag = &loop.restampPcr;
        else if (name == "pts")
            flag = &loop.restampPtsDts;
        else if (name == "tdt")
            flag = &loop.restampTotTdt;
        else if (name == "cc")
            flag = &loop.restampContinuity;
        if (!flag)
            return "--restamp: unknown name '" + name + "' (known: pcr, pts, tdt, cc)";
        if (*flag)
            return "--restamp: " + name + " given twice";
        *flag = true;
    }
    return std::nullopt;
}

std::optional<std::string> parseErrors(const std::string& text, StreamAdaptation& loop)
{
    const std::vector<std::string> parts = splitCommas(text);
    // Exactly three parts are taken: "2,1000000" and "2,1000000,1," (whose trailing comma makes a
    // fourth, empty part) are both refused.
    if (parts.size() != 3)
        return "--errors takes MODE,DISTANCE,COUNT, for example 2,1000000,1";
    const auto mode = parseNumber<int>(parts[0], 1, 3);
    if (!mode)
        return "--errors: MODE must be 1 (bits), 2 (bytes) or 3 (packets), not '" + parts[0] + "'";
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    const auto distance = parseNumber<std::uint32_t>(parts[1], 1, kMax);
    if (!distance)
        return "--errors: DISTANCE must be a whole number from 1 to 4294967295, not '" + parts[1] + "'";
    const auto count = parseNumber<std::uint32_t>(parts[2], 1, kMax);
    if (!count)
        return "--errors: COUNT must be a whole number from 1 to 4294967295, not '" + parts[2] + "'";
    // The fields are written only after all three parts have parsed, so a failure leaves the
    // adaptation's error insertion as it was.
    loop.errorInsertion = true;
    loop.errorMode = *mode;
    loop.errorDistance = *distance;
    loop.errorCount = *count;
    return std::nullopt;
}

// --restamp, --time-mode, --time-offset and --errors, shared by loop and play.
std::optional<std::string> parseAdaptation(const SplitArguments& split, StreamAdaptation& adaptation)
{
    const auto option = [&](const char* name) { return optionValue(split, name); };
    if (const std::string* restamp = option("--restamp")) {
        if (auto error = parseRestamp(*restamp, adaptation))
            return error;
    }

    // The mode is stored before the offset is checked, because the offset check below reads
    // adaptation.timeMode: "--time-mode 2 --time-offset 60" passes, while "--time-offset 60"
    // without mode 2 fails.
    const std::string* timeMode = option("--time-mode");
    const std::string* timeOffset = option("--time-offset");
    if (timeMode) {
        const auto mode = parseNumber<int>(*timeMode, 0, 2);
        if (!mode)
            return "--time-mode must be 0 (original file time), 1 (current time) or 2 (specified time), not '" +
                   *timeMode + "'";
        adaptation.timeMode = *mode;
    }
    if (timeOffset) {
        // A century either way is more than any test rig needs, and keeps the sum with the clock far
        // from overflowing.
        constexpr std::int64_t kCentury = 100LL * 366 * 86'400;
        const auto offset = parseNumber<std::int64_t>(*timeOffset, -kCentury, kCentury);
        if (!offset)
            return "--time-offset must be a whole number of seconds within 100 years, not '" + *timeOffset + "'";
        if (adaptation.timeMode != 2)
            return "--time-offset belongs to --time-mode 2 (specified time)";
        adaptation.timeOffset = *offset;
    }
    // Checked after --restamp has been parsed above, so "--time-mode 1" passes only together with
    // "--restamp tdt".
    if ((timeMode || timeOffset) && !adaptation.restampTotTdt)
        return "--time-mode and --time-offset set the TOT/TDT restamp: add tdt to --restamp";

    if (const std::string* errors = option("--errors")) {
        if (auto error = parseErrors(*errors, adaptation))
            return error;
    }
    return std::nullopt;
}

ParsedCommand parseLoop(const std::vector<std::string>& args)
{
    const SplitArguments split = splitArguments(
        args, 1, {"--passes", "--bitrate", "--restamp", "--time-mode", "--time-offset", "--errors"}, {});
    if (!split.error.empty())
        return invalid("loop: " + split.error);
    // Exactly two positionals: fewer lacks IN or OUT, and more is refused rather than ignored.
    if (split.positional.size() != 2)
        return invalid(split.positional.size() < 2 ? "loop: IN and OUT are needed" : "loop: only IN and OUT are taken");

    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Loop;
    LoopOptions& loop = parsed.loop;
    loop.input = split.positional[0];
    loop.output = split.positional[1];
    if (loop.input.empty() || loop.output.empty())
        return invalid("loop: IN and OUT must not be empty");

    const auto option = [&](const char* name) { return optionValue(split, name); };

    const std::string* passes = option("--passes");
    if (!passes)
        return invalid("loop: --passes N is needed");
    const auto passCount = parseNumber<std::uint64_t>(*passes, 1, CommandLine::kMaxPasses);
    if (!passCount)
        return invalid("loop: --passes must be a whole number from 1 to 1000000, not '" + *passes + "'");
    loop.passes = *passCount;

    const std::string* bitrate = option("--bitrate");
    // Unlike play, loop needs both --passes and --bitrate.
    if (!bitrate)
        return invalid("loop: --bitrate BPS is needed");
    const auto bps = parseNumber<std::uint32_t>(*bitrate, CommandLine::kMinBitrate, CommandLine::kMaxBitrate);
    if (!bps)
        return invalid("loop: --bitrate must be a whole number of bit/s from 100000 to 214000000, not '" + *bitrate + "'");
    loop.bitrate = *bps;

    // loop is passed as the StreamAdaptation that the shared --restamp, --time-mode, --time-offset
    // and --errors options fill.
    if (auto error = parseAdaptation(split, loop))
        return invalid("loop: " + *error);
    return parsed;
}

ParsedCommand parsePlay(const std::vector<std::string>& args)
{
    const SplitArguments split =
        splitArguments(args, 1, {"--board", "--passes", "--range", "--bitrate", "--restamp", "--time-mode", "--time-offset", "--errors"},
                       {"--demo", "--loop", "--json"});
    if (!split.error.empty())
        return invalid("play: " + split.error);
    if (split.positional.size() != 1)
        return invalid(split.positional.empty() ? "play: FILE is missing" : "play: only one FILE is taken");

    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Play;
    PlayOptions& play = parsed.play;
    play.file = split.positional.front();
    if (play.file.empty())
        return invalid("play: FILE must not be empty");
    const auto option = [&](const char* name) { return optionValue(split, name); };
    const auto flag = [&](const char* name) {
        return std::find(split.flags.begin(), split.flags.end(), name) != split.flags.end();
    };

    // Both flags are read first, so the --board check below can see --demo.
    play.demo = flag("--demo");
    play.json = flag("--json");
    if (const std::string* board = option("--board")) {
        if (play.demo)
            return invalid("play: --board and --demo exclude each other");
        play.board = BoardName::parse(*board);
        if (!play.board)
            return invalid(std::string("play: --board takes ") + BoardName::forms() + ", not '" + *board + "'");
    }

    // --loop is read before --passes so the two can be refused together; with neither, play.passes
    // keeps its default.
    play.loop = flag("--loop");
    if (const std::string* passes = option("--passes")) {
        if (play.loop)
            return invalid("play: --loop plays until stopped, --passes N a number of passes: give one of them");
        const auto passCount = parseNumber<std::uint64_t>(*passes, 1, CommandLine::kMaxPasses);
        if (!passCount)
            return invalid("play: --passes must be a whole number from 1 to 1000000, not '" + *passes + "'");
        play.passes = *passCount;
    }

    if (const std::string* range = option("--range")) {
        const std::vector<std::string> parts = splitCommas(*range);
        // Exactly two parts, each 0 to 1000, with START < STOP: "250,750" plays the middle half,
        // while "0,0", "500,250" and "250" are refused.
        const auto start = parts.size() == 2 ? parseNumber<unsigned>(parts[0], 0, 1000) : std::nullopt;
        const auto stop = parts.size() == 2 ? parseNumber<unsigned>(parts[1], 0, 1000) : std::nullopt;
        if (!start || !stop || *start >= *stop)
            return invalid("play: --range takes START,STOP in permille of the file, 0 <= START < STOP <= 1000, for "
                           "example 250,750, not '" + *range + "'");
        play.rangeStart = *start;
        play.rangeStop = *stop;
    }

    if (const std::string* bitrate = option("--bitrate")) {
        const auto bps = parseNumber<std::uint32_t>(*bitrate, CommandLine::kMinBitrate, CommandLine::kMaxBitrate);
        if (!bps)
            return invalid("play: --bitrate must be a whole number of bit/s from 100000 to 214000000, not '" + *bitrate +
                           "'");
        play.bitrate = *bps;
    }

    if (auto error = parseAdaptation(split, play))
        return invalid("play: " + *error);
    return parsed;
}

// --board, --demo, --seconds, --megabytes and --json of record and monitor.
std::optional<std::string> parseCapture(const SplitArguments& split, CaptureOptions& capture)
{
    const auto option = [&](const char* name) { return optionValue(split, name); };
    const auto flag = [&](const char* name) {
        return std::find(split.flags.begin(), split.flags.end(), name) != split.flags.end();
    };
    capture.demo = flag("--demo");
    capture.json = flag("--json");
    if (const std::string* board = option("--board")) {
        if (capture.demo)
            return "--board and --demo exclude each other";
        capture.board = BoardName::parse(*board);
        if (!capture.board)
            return std::string("--board takes ") + BoardName::forms() + ", not '" + *board + "'";
    }
    // A day, or a TiB: far beyond any file a test rig keeps.
    if (const std::string* seconds = option("--seconds")) {
        const auto value = parseNumber<std::uint32_t>(*seconds, 1, 86'400);
        if (!value)
            return "--seconds must be a whole number from 1 to 86400, not '" + *seconds + "'";
        capture.seconds = *value;
    }
    if (const std::string* megabytes = option("--megabytes")) {
        // --seconds is stored first, so a set seconds value here means both were given.
        if (capture.seconds)
            return "--seconds and --megabytes exclude each other";
        const auto value = parseNumber<std::uint32_t>(*megabytes, 1, 1'048'576);
        if (!value)
            return "--megabytes must be a whole number from 1 to 1048576, not '" + *megabytes + "'";
        capture.megabytes = *value;
    }
    return std::nullopt;
}

ParsedCommand parseRecord(const std::vector<std::string>& args)
{
    // Record adds --loop-files, --pids and --timestamps to the capture options that parseCapture
    // handles.
    const SplitArguments split = splitArguments(args, 1, {"--board", "--seconds", "--megabytes", "--loop-files", "--pids"},
                                                {"--demo", "--timestamps", "--json"});
    if (!split.error.empty())
        return invalid("record: " + split.error);
    if (split.positional.size() != 1)
        return invalid(split.positional.empty() ? "record: OUT is missing" : "record: only one OUT is taken");
    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Record;
    RecordOptions& record = parsed.record;
    record.output = split.positional.front();
    if (record.output.empty())
        return invalid("record: OUT must not be empty");
    if (auto error = parseCapture(split, record))
        return invalid("record: " + *error);
    record.timeStamps = std::find(split.flags.begin(), split.flags.end(), "--timestamps") != split.flags.end();
    if (const std::string* count = optionValue(split, "--loop-files")) {
        const auto value = parseNumber<int>(*count, 1, 100);
        if (!value)
            return invalid("record: --loop-files must be a whole number from 1 to 100, not '" + *count + "'");
        // Checked after parseCapture has stored the limits; a file ring needs a limit that says
        // when each file is full.
        if (!record.seconds && !record.megabytes)
            return invalid("record: --loop-files needs --seconds or --megabytes to say when a file is full");
        record.loopFiles = *value;
    }
    if (const std::string* list = optionValue(split, "--pids")) {
        for (const std::string& item : splitCommas(*list)) {
            std::optional<std::uint16_t> pid;
            // The hex form needs a digit after "0x": "0x" alone falls through to decimal parsing
            // and fails, "0x1FFF" (8191) is taken and "0x2000" is refused.
            if (item.size() > 2 && (item.compare(0, 2, "0x") == 0 || item.compare(0, 2, "0X") == 0)) {
                unsigned value = 0;
                const char* end = item.data() + item.size();
                const auto [ptr, ec] = std::from_chars(item.data() + 2, end, value, 16);
                if (ec == std::errc() && ptr == end && value <= 8191)
                    pid = static_cast<std::uint16_t>(value);
            } else {
                // In decimal, a value beyond std::uint16_t fails inside from_chars, and one above
                // 8191 fails the range check.
                pid = parseNumber<std::uint16_t>(item, 0, 8191);
            }
            // An empty item, such as one from a trailing comma, fails here; the same PID given
            // twice is kept twice.
            if (!pid)
                return invalid("record: --pids takes PIDs from 0 to 8191 (or 0x0 to 0x1FFF) separated by commas, not '" +
                               *list + "'");
            record.pids.push_back(*pid);
        }
    }
    return parsed;
}

ParsedCommand parseMonitor(const std::vector<std::string>& args)
{
    const SplitArguments split = splitArguments(args, 1, {"--board", "--seconds"}, {"--demo", "--json"});
    if (!split.error.empty())
        return invalid("monitor: " + split.error);
    if (!split.positional.empty())
        return invalid("monitor: unexpected argument '" + split.positional.front() + "'");
    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Monitor;
    // monitor stores its capture options in parsed.record.
    if (auto error = parseCapture(split, parsed.record))
        return invalid("monitor: " + *error);
    return parsed;
}

ParsedCommand parseBoards(const std::vector<std::string>& args)
{
    const SplitArguments split = splitArguments(args, 1, {}, {"--json"});
    if (!split.error.empty())
        return invalid("boards: " + split.error);
    if (!split.positional.empty())
        return invalid("boards: unexpected argument '" + split.positional.front() + "'");
    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Boards;
    parsed.boards.json = !split.flags.empty();
    return parsed;
}

ParsedCommand parseRegs(const std::vector<std::string>& args)
{
    // regs accepts neither options nor flags, so any word starting with "--" is an unknown option.
    const SplitArguments split = splitArguments(args, 1, {}, {});
    if (!split.error.empty())
        return invalid("regs: " + split.error);
    if (split.positional.size() > 1)
        return invalid("regs: only one BOARD is taken");
    ParsedCommand parsed;
    parsed.kind = ParsedCommand::Kind::Regs;
    if (!split.positional.empty()) {
        const std::string& text = split.positional.front();
        parsed.regs.board = BoardName::parse(text);
        if (!parsed.regs.board)
            return invalid(std::string("regs: BOARD must be ") + BoardName::forms() + ", not '" + text + "'");
    }
    return parsed;
}

ParsedCommand parseCommand(const std::vector<std::string>& args)
{
    // parse has already refused an empty argument list before this front() call.
    const std::string& command = args.front();
    if (command == "info")
        return parseInfo(args);
    if (command == "loop")
        return parseLoop(args);
    if (command == "play")
        return parsePlay(args);
    if (command == "record")
        return parseRecord(args);
    if (command == "monitor")
        return parseMonitor(args);
    if (command == "boards")
        return parseBoards(args);
    if (command == "regs")
        return parseRegs(args);
    // These parsers take the whole argument list and fill error when they return none; their
    // message is passed on as it is, with no prefix added here.
    if (command == "modulator" || command == "update") {
        ParsedCommand parsed;
        std::string error;
        if (command == "modulator") {
            auto options = parseModulatorArguments(args, error);
            if (!options)
                return invalid(error);
            parsed.kind = ParsedCommand::Kind::Modulator;
            parsed.modulator = std::move(*options);
        } else {
            auto options = parseUpdateArguments(args, error);
            if (!options)
                return invalid(error);
            parsed.kind = ParsedCommand::Kind::Update;
            parsed.update = std::move(*options);
        }
        return parsed;
    }
    if (command == "send" || command == "receive") {
        ParsedCommand parsed;
        std::string error;
        if (command == "send") {
            auto options = parseSendArguments(args, error);
            if (!options)
                return invalid(error);
            parsed.kind = ParsedCommand::Kind::Send;
            parsed.send = std::move(*options);
        } else {
            auto options = parseReceiveArguments(args, error);
            if (!options)
                return invalid(error);
            parsed.kind = ParsedCommand::Kind::Receive;
            parsed.receive = std::move(*options);
        }
        return parsed;
    }
    return invalid("unknown command '" + command + "'");
}

// kCommands is what help and usage accept as a command name; kBoardCommands are those whose help
// ends with the BOARD paragraph.
constexpr const char* kCommands[] = {"info", "loop",      "play",   "record", "monitor", "boards",
                                     "regs", "modulator", "update", "send",   "receive"};
constexpr const char* kBoardCommands[] = {"play", "record", "monitor", "regs", "modulator", "update"};

// The auto parameter makes this a function template, so it takes either array by reference.
bool oneOf(const std::string& name, const auto& names)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The synopsis lines of `command` (each "  zemctl NAME ..." with the lines that continue it), or of
// every command for an empty name.
std::string synopsisOf(const std::vector<std::string>& help, const std::string& command)
{
    std::string synopsis;
    bool taking = false;
    // Starts after the "Usage:" line and stops at the first empty line, which ends the synopsis
    // block. Each "  zemctl " line switches taking on or off, and continuation lines keep the
    // current state. The trailing space or the exact match means "play" takes "  zemctl play FILE
    // ..." and its two continuation lines, but not a line for a longer name that starts with
    // "play".
    for (std::size_t i = 1; i < help.size() && !help[i].empty(); ++i) {
        const std::string& line = help[i];
        if (line.rfind("  zemctl ", 0) == 0)
            taking =
                command.empty() || line.rfind("  zemctl " + command + " ", 0) == 0 || line == "  zemctl " + command;
        if (taking)
            synopsis += line + "\n";
    }
    return synopsis;
}

// The paragraph that explains `name` ("play   Plays FILE ..." up to the next empty line).
std::string sectionOf(const std::vector<std::string>& help, const std::string& name)
{
    std::string section;
    bool taking = false;
    for (const std::string& line : help) {
        // The first line that starts with the name and a space opens the section, so "play "
        // matches "play   Plays FILE"; synopsis lines start with spaces and never match.
        if (!taking && line.rfind(name + " ", 0) == 0)
            taking = true;
        else if (taking && line.empty())
            break;
        if (taking)
            section += line + "\n";
    }
    return section;
}

}  // namespace

ParsedCommand CommandLine::parse(const std::vector<std::string>& args)
{
    if (args.empty())
        return invalid("no command given");
    const std::string& command = args.front();
    // "help", "--help" or "-h" as the first word gives Help; "help play" names play, while "help
    // bogus" gives the general help because bogus is no command.
    if (command == "help" || isHelpOption(command)) {
        // `zemctl help COMMAND` is the same as `zemctl COMMAND --help`.
        ParsedCommand parsed;
        parsed.kind = ParsedCommand::Kind::Help;
        if (command == "help" && args.size() > 1 && isCommand(args[1]))
            parsed.command = args[1];
        return parsed;
    }
    ParsedCommand parsed;
    // A help option anywhere wins over everything else, including a word in a value position and
    // an invalid argument: "play --bogus -h" and "play --board -h" are both Help for play.
    if (std::any_of(args.begin(), args.end(), isHelpOption))
        parsed.kind = ParsedCommand::Kind::Help;
    else
        parsed = parseCommand(args);
    // A known command's name is kept even on an Invalid result; an unknown first word leaves
    // command empty.
    if (isCommand(command))
        parsed.command = command;
    return parsed;
}

bool CommandLine::isCommand(const std::string& name)
{
    return oneOf(name, kCommands);
}

std::string CommandLine::usage(const std::string& command)
{
    const std::vector<std::string> help = lines(usage());
    // An unknown or empty command gives every synopsis and a pointer to --help. A known command
    // gives its synopsis, an empty line and its paragraph, plus the BOARD paragraph for the
    // commands that take a board.
    if (!isCommand(command))
        return "Usage:\n" + synopsisOf(help, {}) +
               "'zemctl --help' explains every command, 'zemctl COMMAND --help' one.\n";
    std::string text = "Usage:\n" + synopsisOf(help, command) + "\n" + sectionOf(help, command);
    if (oneOf(command, kBoardCommands))
        text += "\n" + sectionOf(help, "BOARD");
    return text;
}

std::string CommandLine::usage()
{
    // synopsisOf and sectionOf depend on this layout. Synopsis lines start with "  zemctl ", and
    // the synopsis block ends at the first empty line, so the spliced device and network synopses
    // must contain no empty line. Each paragraph starts with its name and a space and ends at an
    // empty line.
    return "Usage:\n"
           "  zemctl info FILE [--json]\n"
           "  zemctl loop IN OUT --passes N --bitrate BPS [--restamp pcr,pts,tdt,cc]\n"
           "              [--time-mode 0|1|2] [--time-offset SECONDS] [--errors MODE,DISTANCE,COUNT]\n"
           "  zemctl play FILE [--board BOARD|--demo] [--loop|--passes N] [--range START,STOP]\n"
           "              [--bitrate BPS] [--restamp pcr,pts,tdt,cc] [--time-mode 0|1|2] [--time-offset SECONDS]\n"
           "              [--errors MODE,DISTANCE,COUNT] [--json]\n"
           "  zemctl record OUT [--board BOARD|--demo] [--seconds S|--megabytes M] [--loop-files N]\n"
           "              [--timestamps] [--pids LIST] [--json]\n"
           "  zemctl monitor [--board BOARD|--demo] [--seconds S] [--json]\n"
           "  zemctl boards [--json]\n"
           "  zemctl regs [BOARD]\n" +
           deviceCommandsSynopsis() + networkCommandsSynopsis() +
           "  zemctl --help\n"
           "\n"
           "info   Examines FILE as the playback tab does (packet size, first and last packet, bitrate\n"
           "       from the first 10 MiB), then analyses all of it, and prints the file information,\n"
           "       the PID tree and the program tree. --json gives the same data as JSON.\n"
           "\n"
           "loop   Plays IN N times in a row into OUT through the stream decoder, as the play thread\n"
           "       does: with restamping the passes join without jumps.\n"
           "  --passes N         passes over IN, 1 to 1000000\n"
           "  --bitrate BPS      restamp bitrate in bit/s, 100000 to 214000000\n"
           "  --restamp LIST     any of pcr (PCR), pts (PTS/DTS), tdt (TOT/TDT), cc (continuity counters)\n"
           "  --time-mode M      TOT/TDT time: 0 original file time, 1 current time, 2 specified time\n"
           "  --time-offset S    mode 2: seconds added to the current time\n"
           "  --errors M,D,C     error insertion: mode 1 bits, 2 bytes, 3 packets; D errors apart\n"
           "                     (distance), C errors per burst; D and C from 1 to 4294967295\n"
           "\n"
           "play   Plays FILE out of a board as the playback tab does: loads the FPGA configuration for\n"
           "       transport streams, sets the play registers (serial output, the file's packet size),\n"
           "       and moves the file through the stream decoder to the board until it has all left\n"
           "       the device, or until Ctrl+C. On a terminal one line shows elapsed time, position,\n"
           "       loop count, bitrate, device FIFO fill and the device's error state.\n"
           "  --board BOARD      the board to play on (see BOARD below); without it the first free\n"
           "                     board\n"
           "  --demo             the demo board, which only counts what it plays\n"
           "  --loop             play the file (or its range) again and again until stopped\n"
           "  --passes N         play it N times, 1 to 1000000 (default 1)\n"
           "  --range START,STOP play only this part of the file, in permille, e.g. 250,750\n"
           "  --bitrate BPS      output and restamp bitrate, 100000 to 214000000; default: the file's\n"
           "                     bitrate as its clock references give it\n"
           "  --restamp, --time-mode, --time-offset, --errors   as for loop\n"
           "  --json             the summary at the end (how the play ended, passes, bytes played,\n"
           "                     seconds, board) as JSON\n"
           "\n"
           "record Records the stream at a board's input to OUT as the record tab does: loads the\n"
           "       FPGA configuration for transport streams, sets the record registers (serial input),\n"
           "       resets the record FIFO and writes what the device delivers, unchanged, until the\n"
           "       limit or Ctrl+C; the file is closed holding whole packets. On a terminal one line\n"
           "       shows the time, the size, the file and the input's state.\n"
           "  --board BOARD, --demo   as for play\n"
           "  --seconds S        end the file after S seconds (1 to 86400)\n"
           "  --megabytes M      end the file once it holds more than M MiB (1 to 1048576)\n"
           "  --loop-files N     a ring of N numbered files OUT-0 .. OUT-(N-1) (OUT-0.ts for OUT.ts),\n"
           "                     the oldest overwritten, until Ctrl+C; needs --seconds or --megabytes\n"
           "  --timestamps       each packet gets its 4-byte arrival time (192- or 208-byte packets)\n"
           "  --pids LIST        only these PIDs are recorded (the board's PID filter table)\n"
           "  --json             the summary at the end (files, bytes, seconds, board) as JSON\n"
           "\n"
           "monitor Analyses the stream at a board's input without recording it, for S seconds or\n"
           "       until Ctrl+C, then prints the PID tree and the program tree (--json: as info does).\n"
           "\n"
           "boards Finds the boards as the station does and lists every entry of the device store\n"
           "       (one per board and transmission standard): number, display name, model name,\n"
           "       serial number, position, device type, and whether a process uses it. --json gives\n"
           "       the same data as JSON.\n"
           "\n"
           "regs   Claims a board, reads its FPGA register words and prints them as the register\n"
           "       view shows them, then frees the board again. Without BOARD the first free board\n"
           "       is taken, or the demo board when no board is free. A board in use by another\n"
           "       process is left alone.\n"
           "\n"
           "BOARD  names a board the same way in every command: its number in the list 'zemctl\n"
           "       boards' prints (0, 1, ...: each standard of a board is an entry), or its serial\n"
           "       number, in decimal as listed or in hexadecimal as the emulator's play sink names\n"
           "       its file (0x5156000001, or 005156000001 as in play-005156000001.ts); a serial\n"
           "       number names the board's first entry. A name that could be two boards is refused.\n"
           "\n" +
           deviceCommandsHelp() + "\n" + networkCommandsHelp() +
           "\n"
           "Exit status: 0 done (a play, recording, monitor, send or receive also when stopped with\n"
           "Ctrl+C), 1 the file could not be read, analysed or written (a full disk ends a recording\n"
           "so), the board could not be found, claimed, read or prepared, the device refused the play\n"
           "or recording, left during it or lost data to an overflow, the modulator did not take a\n"
           "setting, an update failed or was stopped, the network address could not be used, 2 wrong\n"
           "arguments (also a modulator value the board does not offer).\n";
}

}  // namespace zemctl
