/*
 * Sorts the arguments in one pass into options and file names, and returns at the first help,
 * version or unknown option. The names are counted only after the pass, so "a b --help" gives the
 * help, not a usage error.
 */
#include "startcommand.h"

const char* const VIEWER_HELP =
    "Show an uncompressed 24-bit BMP file: its header fields, and its picture in its true colours.\n"
    "\n"
    "The window opens on FILE, or on ball_01.bmp in the current folder where no FILE is given.\n"
    "Names are relative to the current folder, where ListBox1.txt is written at exit.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 however the window is closed, 1 if no display can be opened, 2 for a usage error.\n";

TStartCommand ParseStartCommand(const std::vector<std::string>& Arguments) {
    TStartCommand Command;
    std::vector<std::string> Files;
    bool OptionsEnded = false;
    for (const std::string& Argument : Arguments) {
        // After "--" even "--help" is a file name. An empty argument has no leading dash and
        // counts as a name too.
        if (OptionsEnded || Argument == "-" || !Argument.starts_with('-')) {
            Files.push_back(Argument);
        } else if (Argument == "--") {
            OptionsEnded = true;
        } else if (Argument == "--help" || Argument == "-h") {
            Command.Action = TStartCommand::TAction::Help;
            return Command;
        } else if (Argument == "--version") {
            Command.Action = TStartCommand::TAction::Version;
            return Command;
        } else {
            Command.Action = TStartCommand::TAction::Usage;
            Command.Problem = "unrecognized option '" + Argument + "'";
            return Command;
        }
    }
    // For "a b c" the problem names 'b', the first name too many. With no name at all, FileName
    // keeps its default.
    if (Files.size() > 1) {
        Command.Action = TStartCommand::TAction::Usage;
        Command.Problem = "extra operand '" + Files[1] + "'";
    } else if (Files.size() == 1) {
        Command.FileName = Files.front();
    }
    return Command;
}
