#pragma once

#include "zemctl/BoardName.h"
#include "zemctl/DeviceCommandOptions.h"
#include "zemctl/NetworkCommandOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct InfoOptions {
    std::string file;
    bool json = false;
};

// What the decoder does to a looped or played stream: restamping and error insertion.
struct StreamAdaptation {
    bool restampPcr = false;
    bool restampPtsDts = false;
    bool restampTotTdt = false;
    bool restampContinuity = false;
    int timeMode = 0;
    std::int64_t timeOffset = 0;
    bool errorInsertion = false;
    int errorMode = 0;
    std::uint32_t errorDistance = 0;
    std::uint32_t errorCount = 0;
};

struct LoopOptions : StreamAdaptation {
    std::string input;
    std::string output;
    std::uint64_t passes = 0;
    std::uint32_t bitrate = 0;
};

struct PlayOptions : StreamAdaptation {
    std::string file;
    std::optional<BoardName> board; // --board BOARD; neither it nor demo: the first free board
    bool demo = false;
    bool loop = false;                   // until stopped
    std::uint64_t passes = 1;            // more than 1: loop that many passes
    unsigned rangeStart = 0;             // permille of the file
    unsigned rangeStop = 1000;
    std::optional<std::uint32_t> bitrate;  // none: the file's, as examination finds it
    bool json = false;                     // the summary at the end as JSON
};

// zemctl record and zemctl monitor: which board, and how long.
struct CaptureOptions {
    std::optional<BoardName> board; // --board BOARD; neither it nor demo: the first free board
    bool demo = false;
    std::optional<std::uint32_t> seconds;    // --seconds S: a file (or the monitor) ends after S s
    std::optional<std::uint32_t> megabytes;  // --megabytes M: a file ends beyond M MiB
    bool json = false;
};

struct RecordOptions : CaptureOptions {
    std::string output;
    int loopFiles = 0;  // --loop-files N: a ring of N numbered files; 0: one file
    bool timeStamps = false;
    std::vector<std::uint16_t> pids;  // --pids LIST: only these PIDs are recorded
};

struct BoardsOptions {
    bool json = false;
};

struct RegsOptions {
    // None: the first free board, or the demo board when no board is free.
    std::optional<BoardName> board;
};

struct ParsedCommand {
    enum class Kind { Help, Info, Loop, Play, Record, Monitor, Boards, Regs, Modulator, Update, Send, Receive, Invalid };
    Kind kind = Kind::Invalid;
    InfoOptions info;
    LoopOptions loop;
    PlayOptions play;
    RecordOptions record;   // also monitor's, without a file
    BoardsOptions boards;
    RegsOptions regs;
    ModulatorOptions modulator;
    UpdateOptions update;
    SendOptions send;
    ReceiveOptions receive;
    std::string error;  // why the command line is invalid
    // The command the line was for (Help, Invalid): its usage is what to show; empty for none.
    std::string command;
};

// The command line of zemctl: which command, and its arguments checked for range and consistency.
class CommandLine {
public:
    // The largest and smallest restamp bitrates: the station's limits for a transport stream's file
    // bitrate.
    static constexpr std::uint32_t kMinBitrate = 100'000;
    static constexpr std::uint32_t kMaxBitrate = 214'000'000;
    static constexpr std::uint64_t kMaxPasses = 1'000'000;

    // args without the program name.
    static ParsedCommand parse(const std::vector<std::string>& args);
    // Every command with its options and the exit status.
    static std::string usage();
    // One command's synopsis lines and its explanation with its options, taken from usage(); for
    // no command or an unknown one, the synopsis lines of every command.
    static std::string usage(const std::string& command);
    static bool isCommand(const std::string& name);
};

}  // namespace zemctl
