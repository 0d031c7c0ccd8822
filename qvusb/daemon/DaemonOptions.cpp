/*
 * Turns qvusbd's argument list into DaemonOptions and produces its usage text. Each option that
 * takes a value consumes the next argument, and --help only sets a flag while parsing goes on.
 * After the loop, options that only make sense for emulated boards are refused unless --emulate is
 * also given. Their values are then copied onto every emulated board choice.
 */
#include "DaemonOptions.h"

#include "DaemonPaths.h"

#include <algorithm>
#include <charconv>

namespace qvusb {

namespace {

// Parses a comma-separated TYPE[:STATE] list. For example, "31,44:loader" gives type 31 with the
// default kind and 44 as a loader. The loop runs while start <= size, so an empty list or a
// trailing comma yields an empty item, which fails as an unknown device type. After the last item,
// comma equals the size and start passes it, which ends the loop.
bool parseBoards(const std::string& list, std::vector<EmulatedBoardChoice>& boards, std::string& error)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        // Without a colon, both type and kind take the whole item and an empty string. With "44:",
        // the colon is present but the kind is empty, which is refused below as an unknown board
        // state.
        const std::size_t colon = std::min(item.find(':'), item.size());
        const std::string type = item.substr(0, colon);
        const std::string kind = colon < item.size() ? item.substr(colon + 1) : std::string();
        unsigned value = 0;
        // The whole type must be digits that from_chars consumes completely. "31x" leaves an
        // unparsed tail, and a sign is not accepted.
        const auto [end, ec] = std::from_chars(type.data(), type.data() + type.size(), value);
        if (type.empty() || ec != std::errc() || end != type.data() + type.size() || !EmulatedBoards::isTypeCode(value)) {
            error = "unknown device type '" + type + "'";
            return false;
        }
        EmulatedBoardChoice choice(static_cast<std::uint16_t>(value));
        if (kind == "loader") {
            choice.kind = EmulatedBoardKind::Loader;
        } else if (kind == "failed") {
            choice.kind = EmulatedBoardKind::Unopenable;
        } else if (colon < item.size()) {
            error = "unknown board state '" + kind + "' (loader or failed)";
            return false;
        }
        boards.push_back(choice);
        start = comma + 1;
    }
    return true;
}

// Up to the signalling rate of a high-speed USB bus, which no board's input can exceed.
constexpr std::uint64_t kMaxInputBitrate = 480'000'000;

} // namespace

std::string daemonUsage()
{
    // The default configuration path is spliced into the text by literal concatenation, so the
    // help shows whatever QVUSB_DEFAULT_CONFIG_FILE was built with.
    return "usage: qvusbd [--emulate TYPE[:STATE][,...] [--play-sink DIR] [--record-source FILE]]\n"
           "              [--runtime-dir DIR] [--group GROUP] [--config FILE]\n"
           "  --emulate BOARDS    serve emulated boards of these device types (31, 44, 52, 61, 63, 70)\n"
           "                      instead of USB devices; TYPE:loader is a board still running its\n"
           "                      controller's loader, TYPE:failed one that cannot be opened\n"
           "  --runtime-dir DIR   directory of the device sockets (default: $QVUSB_RUNTIME_DIR or /run/qvusb)\n"
           "  --group GROUP       members of GROUP may use the devices (the runtime directory, the\n"
           "                      sockets and lock files belong to it); without it only root and\n"
           "                      the daemon's user may\n"
           "  --input-bitrate BPS bit/s of the record input of the emulated boards (1..480000000)\n"
           "  --play-sink DIR     write what each emulated board puts on its output to\n"
           "                      DIR/play-SERIAL.ts (SERIAL: 12 hexadecimal digits): the played\n"
           "                      packets at the output bitrate and the null packets the board\n"
           "                      inserts (waiting for data, paused, underflow); the file starts\n"
           "                      empty with the daemon and grows only while a play is on\n"
           "  --record-source FILE  the input of each emulated board carries FILE's transport\n"
           "                      packets (188 or 204 bytes, from its first sync byte), looped, at\n"
           "                      the input bitrate, through the board's PID filter table and with\n"
           "                      its time stamps when the board is told to; without it the input\n"
           "                      carries a generated stream\n"
           "  --config FILE       the files boards get when they arrive (controller firmware for a\n"
           "                      board running its loader, FPGA image for one running its firmware);\n"
           "                      default: $QVUSB_CONFIG, else " QVUSB_DEFAULT_CONFIG_FILE "; emulated\n"
           "                      boards use one only when it is named here or in $QVUSB_CONFIG, and\n"
           "                      otherwise emulator.conf of the emulator's images, which gives each\n"
           "                      board running its firmware its default FPGA image\n"
           "  --help              show this text\n"
           "Files are read from $QVUSB_DATA_DIR, else share/qvusb beside the program's directory (for\n"
           "emulated boards its emulator/ directory of the emulator's images); clients are told which.\n";
}

std::optional<DaemonOptions> parseDaemonOptions(const std::vector<std::string>& arguments, std::string& error)
{
    DaemonOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The final else below assigns to group, so every name listed here except --group needs
        // its own branch there.
        const bool takesValue = argument == "--emulate" || argument == "--runtime-dir" || argument == "--group" ||
                                argument == "--input-bitrate" || argument == "--play-sink" ||
                                argument == "--config" || argument == "--record-source";
        if (argument == "--help") {
            options.help = true;
            continue;
        }
        if (!takesValue) {
            error = "unknown argument '" + argument + "'";
            return std::nullopt;
        }
        // An empty value is refused. That keeps an empty string meaning "not given" for
        // runtimeDir, configFile and the others. A value beginning with "--" is still taken as a
        // value.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            error = argument + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (argument == "--emulate") {
            // A repeated --emulate appends to the boards already given, while the other options
            // keep only their last value.
            if (!parseBoards(value, options.emulatedBoards, error))
                return std::nullopt;
        } else if (argument == "--input-bitrate") {
            std::uint64_t rate = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
            // Rate 0 is refused because 0 stands for "not set, use the boards' default" in
            // inputBitrate and in the check after the loop.
            if (ec != std::errc() || end != value.data() + value.size() || rate == 0 || rate > kMaxInputBitrate) {
                error = "bad --input-bitrate '" + value + "' (1..480000000 bit/s)";
                return std::nullopt;
            }
            options.inputBitrate = rate;
        } else if (argument == "--play-sink") {
            options.playSinkDirectory = value;
        } else if (argument == "--config") {
            options.configFile = value;
        } else if (argument == "--record-source") {
            options.recordSource = value;
        } else if (argument == "--runtime-dir") {
            options.runtimeDir = value;
        } else {
            options.group = value;
        }
    }
    if (options.inputBitrate != 0 && options.emulatedBoards.empty()) {
        error = "--input-bitrate needs --emulate";
        return std::nullopt;
    }
    if (!options.playSinkDirectory.empty() && options.emulatedBoards.empty()) {
        error = "--play-sink needs --emulate";
        return std::nullopt;
    }
    if (!options.recordSource.empty() && options.emulatedBoards.empty()) {
        error = "--record-source needs --emulate";
        return std::nullopt;
    }
    // The settings are copied only after every argument is read, so option order does not matter.
    // For example, "--input-bitrate 1000 --emulate 31" still gives board 31 that rate.
    for (EmulatedBoardChoice& board : options.emulatedBoards) {
        board.inputBitrate = options.inputBitrate;
        board.playSinkDirectory = options.playSinkDirectory;
        board.recordSource = options.recordSource;
    }
    return options;
}

} // namespace qvusb
