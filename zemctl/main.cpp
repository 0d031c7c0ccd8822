/*
 * Parses the arguments, builds the one command object the parsed kind names and returns its exit
 * code. A help request or an invalid command line is answered here with usage text.
 */
#include "zemctl/BoardsCommand.h"
#include "zemctl/CommandLine.h"
#include "zemctl/InfoCommand.h"
#include "zemctl/LoopCommand.h"
#include "zemctl/ModulatorCommand.h"
#include "zemctl/ReceiveCommand.h"
#include "zemctl/PlayCommand.h"
#include "zemctl/RecordCommand.h"
#include "zemctl/RegsCommand.h"
#include "zemctl/SendCommand.h"
#include "zemctl/UpdateCommand.h"

#include "engine/DiagnosticTrace.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace zemctl;
    // Standard output is each command's result (a table, JSON): the engines' warnings go to
    // standard error alone.
    zem::setDiagnosticTraceOnStandardOutput(false);
    // The program name is left out; parsing sees only the arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    ParsedCommand command = CommandLine::parse(args);
    switch (command.kind) {
    case ParsedCommand::Kind::Help:
        // Without a command name the general usage is shown, otherwise that command's usage alone.
        std::cout << (command.command.empty() ? CommandLine::usage() : CommandLine::usage(command.command));
        return kExitOk;
    case ParsedCommand::Kind::Info:
        return InfoCommand(std::move(command.info)).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Loop:
        return LoopCommand(std::move(command.loop)).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Play:
        return PlayCommand(std::move(command.play)).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Record:
        // Record and monitor share RecordCommand and its options; the flag chooses monitor mode.
        return RecordCommand(std::move(command.record), false).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Monitor:
        return RecordCommand(std::move(command.record), true).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Boards:
        // The boards and regs options are passed as copies, the others are moved out of the parsed
        // command.
        return BoardsCommand(command.boards).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Regs:
        return RegsCommand(command.regs).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Modulator:
        return ModulatorCommand(std::move(command.modulator)).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Update:
        return UpdateCommand(std::move(command.update)).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Send:
        return SendCommand(std::move(command.send)).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Receive:
        return ReceiveCommand(std::move(command.receive)).run(std::cout, std::cerr);
    case ParsedCommand::Kind::Invalid:
        // An invalid command line leaves the switch and reaches the error text below.
        break;
    }
    // The reason and the usage of the command it was for, not every command's.
    std::cerr << "zemctl: " << command.error << "\n\n" << CommandLine::usage(command.command);
    // A usage error has its own exit code, apart from a command's failure.
    return kExitUsage;
}
