#pragma once

// Command lines of the board maintenance commands: `zemctl modulator` and `zemctl update`.

#include "zemctl/BoardName.h"
#include "zemctl/ModulatorSettings.h"

#include <optional>
#include <string>
#include <vector>

namespace zemctl {

struct ModulatorOptions {
    std::optional<BoardName> board; // set once the command line was read
    bool set = false; // false: show
    std::vector<SettingWord> words;
    bool json = false;
};

struct UpdateOptions {
    enum class Target { Fpga, Controller };
    std::optional<BoardName> board; // set once the command line was read
    Target target = Target::Fpga;
    std::string file;
    int image = 0; // flash image 0 or 1 (--image 1 or 2)
};

// args start with the command's name. None with `error` set when the arguments are wrong.
std::optional<ModulatorOptions> parseModulatorArguments(const std::vector<std::string>& args, std::string& error);
std::optional<UpdateOptions> parseUpdateArguments(const std::vector<std::string>& args, std::string& error);

// The usage lines and the explanation of both commands, for zemctl --help.
std::string deviceCommandsSynopsis();
std::string deviceCommandsHelp();

} // namespace zemctl
