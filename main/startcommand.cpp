/*
 * Turns the command line into the viewer's start command. ParseOptions yields an action and the
 * operands; help, version and a usage error return at once, so the operands count only for a run.
 */
#include "startcommand.h"

#include "options.h"

// The caller prints VIEWER_USAGE and a line break before this text, so it has no usage line of its
// own.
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
    const TOptions Options = ParseOptions(Arguments, {});
    TStartCommand Command;
    Command.Problem = Options.Problem;
    switch (Options.Action) {
        case TOptions::TAction::Help: Command.Action = TStartCommand::TAction::Help; return Command;
        case TOptions::TAction::Version: Command.Action = TStartCommand::TAction::Version; return Command;
        case TOptions::TAction::Usage: Command.Action = TStartCommand::TAction::Usage; return Command;
        case TOptions::TAction::Run: break;
    }
    // "a.bmp b.bmp" ends as Usage with "extra operand 'b.bmp'"; only the first surplus name is
    // reported. With no operand FileName keeps its default.
    if (Options.Operands.size() > 1) {
        Command.Action = TStartCommand::TAction::Usage;
        Command.Problem = "extra operand '" + Options.Operands[1] + "'";
    } else if (Options.Operands.size() == 1) {
        Command.FileName = Options.Operands.front();
    }
    return Command;
}
