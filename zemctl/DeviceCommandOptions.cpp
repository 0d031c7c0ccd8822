/*
 * Parses the argument lists of the modulator and update commands into their option structs, and
 * supplies those commands' synopsis and help text. Each parser skips args[0], sorts the remaining
 * words into options and positional words, then checks the positional words in a fixed order:
 * board first, then the action or target, then what follows. The first failure writes a message
 * into error and returns nullopt. Any options already filled are then discarded.
 */
#include "zemctl/DeviceCommandOptions.h"

#include "zemctl/CommandLine.h"

#include <charconv>

namespace zemctl {

namespace {

// Shared by both parsers so that a bad BOARD reads the same way everywhere: the command name, the
// accepted forms from BoardName::forms(), and the rejected text in quotes.
std::string boardError(const char* command, const std::string& text)
{
    return std::string(command) + ": BOARD must be " + BoardName::forms() + ", not '" + text + "'";
}

} // namespace

std::optional<ModulatorOptions> parseModulatorArguments(const std::vector<std::string>& args, std::string& error)
{
    ModulatorOptions options;
    std::vector<std::string> positional;
    // Starts at 1 because args[0] is not an argument of this command; --json is the only option,
    // and a repeat is refused rather than ignored.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            if (options.json) {
                error = "modulator: --json given twice";
                return std::nullopt;
            }
            options.json = true;
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i].find('=') == std::string::npos) {
            error = "modulator: unknown option " + args[i];
            return std::nullopt;
        } else {
            positional.push_back(args[i]);
        }
    }
    // Both BOARD and the action are required before either is checked, so "modulator X" reports
    // the missing action, not a bad board.
    if (positional.size() < 2) {
        error = "modulator: BOARD and show or set are needed";
        return std::nullopt;
    }
    options.board = BoardName::parse(positional[0]);
    if (!options.board) {
        error = boardError("modulator", positional[0]);
        return std::nullopt;
    }
    // show accepts --json and nothing after the action; set refuses --json below, so the flag is
    // only ever true on a show.
    if (positional[1] == "show") {
        if (positional.size() > 2) {
            error = "modulator: show takes no KEY=VALUE, only set does";
            return std::nullopt;
        }
        return options;
    }
    if (positional[1] != "set") {
        error = "modulator: the action is show or set, not '" + positional[1] + "'";
        return std::nullopt;
    }
    // Checked before the word count, so "set --json" with no words reports the --json error first.
    if (options.json) {
        error = "modulator: --json belongs to show";
        return std::nullopt;
    }
    options.set = true;
    if (positional.size() == 2) {
        error = "modulator: set needs at least one KEY=VALUE";
        return std::nullopt;
    }
    // Every remaining word must split as KEY=VALUE, or the whole command is refused. Words are
    // kept in the order given, and repeated keys are not detected here.
    for (std::size_t i = 2; i < positional.size(); ++i) {
        const std::optional<SettingWord> word = splitSettingWord(positional[i]);
        if (!word) {
            error = "modulator: set takes KEY=VALUE words, not '" + positional[i] + "'";
            return std::nullopt;
        }
        options.words.push_back(*word);
    }
    return options;
}

std::optional<UpdateOptions> parseUpdateArguments(const std::vector<std::string>& args, std::string& error)
{
    UpdateOptions options;
    std::vector<std::string> positional;
    std::optional<std::string> image;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // rfind with position 0 is a prefix test, so both "--image VALUE" and "--image=VALUE" are
        // accepted, and either form counts toward the twice check.
        if (arg == "--image" || arg.rfind("--image=", 0) == 0) {
            if (image) {
                error = "update: --image given twice";
                return std::nullopt;
            }
            if (arg == "--image") {
                if (i + 1 >= args.size()) {
                    error = "update: --image needs a value";
                    return std::nullopt;
                }
                // The next word is taken whatever it is, even one starting with '-', so "--image
                // --json" yields the value "--json", which is refused later.
                image = args[++i];
            } else {
                // 8 is the length of "--image=". For example, "--image=2" gives "2", while
                // "--image=" gives an empty value that fails the 1-or-2 check.
                image = arg.substr(8);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "update: unknown option " + arg;
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    // Exactly three positional words are required; the message distinguishes too few from too
    // many.
    if (positional.size() != 3) {
        error = positional.size() < 3 ? "update: BOARD, fpga or controller, and FILE are needed"
                                      : "update: only BOARD, fpga or controller, and FILE are taken";
        return std::nullopt;
    }
    options.board = BoardName::parse(positional[0]);
    if (!options.board) {
        error = boardError("update", positional[0]);
        return std::nullopt;
    }
    if (positional[1] == "fpga") {
        options.target = UpdateOptions::Target::Fpga;
    } else if (positional[1] == "controller") {
        options.target = UpdateOptions::Target::Controller;
    } else {
        error = "update: what to update is fpga or controller, not '" + positional[1] + "'";
        return std::nullopt;
    }
    options.file = positional[2];
    // An empty argument "" gets past the option test, because its size is not above 1, so it is
    // refused here.
    if (options.file.empty()) {
        error = "update: FILE must not be empty";
        return std::nullopt;
    }
    // The value is validated only after the target is known, so "controller --image 5" reports the
    // target error, not the bad value.
    if (image) {
        if (options.target != UpdateOptions::Target::Fpga) {
            error = "update: --image belongs to fpga: the controller has one flash";
            return std::nullopt;
        }
        if (*image != "1" && *image != "2") {
            error = "update: --image takes 1 or 2, the flash image to write, not '" + *image + "'";
            return std::nullopt;
        }
        // Converts the 1-based image number on the command line to a 0-based index: "1" becomes 0
        // and "2" becomes 1.
        options.image = *image == "1" ? 0 : 1;
    }
    return options;
}

// One synopsis line per form: two for modulator (show, set) and two for update (fpga, controller).
std::string deviceCommandsSynopsis()
{
    return "  zemctl modulator BOARD show [--json]\n"
           "  zemctl modulator BOARD set KEY=VALUE...\n"
           "  zemctl update BOARD fpga FILE [--image 1|2]\n"
           "  zemctl update BOARD controller FILE\n";
}

// The explanation text that follows the synopsis, including every modulator key grouped by
// standard; the ranges it describes are enforced by code outside this parser, not here.
std::string deviceCommandsHelp()
{
    return "modulator  Shows or sets the modulator of a board entry as the station's modulator pages\n"
           "       do (BOARD as for regs; each standard of a board is an entry).\n"
           "       show prints the start-up settings stored in the board as KEY=VALUE lines, then\n"
           "       the core's status word and RF bitrate; --json gives the same as JSON.\n"
           "       set initialises the modulator from its stored settings, applies the given\n"
           "       values and, once the modulator took them, stores them as start-up settings;\n"
           "       then it reads the output back. A value outside what the pages offer for the\n"
           "       standard, the RF range or the level range and step is refused (exit 2).\n"
           "  keys of every modulator: output=rf|if, frequency=HZ (RF, also 474MHz),\n"
           "       if-frequency=HZ (IF mode), level=DBM (-20.5)\n"
           "  DVB-T/H:  bandwidth=8MHz|7MHz|6MHz|5MHz modulation=qpsk|qam16|qam64\n"
           "       transmission-mode=2k|4k|8k guard=1/4|1/8|1/16|1/32 code-rate=1/2|2/3|3/4|5/6|7/8\n"
           "       inversion=normal|inverted time-slicing=on|off mpe-fec=on|off\n"
           "       in-depth-interleaving=on|off cell-id=0..65535\n"
           "  ISDB-T:   bandwidth, modulation=dqpsk|qpsk|qam16|qam64, transmission-mode, guard,\n"
           "       code-rate, inversion as above\n"
           "  ATSC:     inversion\n"
           "  DVB-C/J.83: standard=annex-a|annex-b|annex-c|dvb-c|free modulation=qam16..qam256\n"
           "       symbol-rate=SYMBOLS/S (also 6.9M) interleaver=I128/J1|I64/J2|I32/J4|I16/J8|\n"
           "       I8/J16|I12/J17 roll-off=12%|13%|15%|18% inversion annex-b-mode=on|off (free)\n"
           "  DVB-S/S2/DSNG: standard=dvb-s|dsng|dvb-s2 modulation=qpsk|8psk|qam16|16apsk|32apsk\n"
           "       code-rate=1/4..9/10 roll-off=20%|25%|35% symbol-rate (1M to 45M) inversion;\n"
           "       DVB-S2 only: pl-scrambling=on|off pl-scrambling-code=N null-packet-deletion\n"
           "       pilots issy issy-long (on|off)\n"
           "       A new standard brings its defaults first, as on the pages.\n"
           "\n"
           "update Writes FILE into a board's flash with the station's update operations: fpga\n"
           "       writes FPGA flash image 1 (or --image 2) and verifies it, controller programs\n"
           "       the stand-alone controller from an Intel HEX file and verifies it. On a\n"
           "       terminal one line shows the phase and progress. Ctrl+C stops an FPGA image\n"
           "       write and says what the image is left as; a controller update cannot be\n"
           "       stopped part way (a half-programmed controller does not start) and runs to\n"
           "       its end.\n";
}

} // namespace zemctl
