/*
 * Sorts the arguments into flags and operands in one pass; help, version or an unknown option
 * returns at once, with what was gathered until then.
 */
#include "options.h"

#include <algorithm>

bool TOptions::Has(const std::string_view Flag) const { return std::ranges::find(Flags, Flag) != Flags.end(); }

TOptions ParseOptions(const std::vector<std::string>& Arguments, const std::vector<std::string_view>& Known) {
    TOptions Options;
    bool OptionsEnded = false;
    for (const std::string& Argument : Arguments) {
        // Tested first, so that after "--" nothing is read as an option: "-- --help --" gives the
        // operands "--help" and "--". An empty argument is an operand too.
        if (OptionsEnded || Argument == "-" || !Argument.starts_with('-')) {
            Options.Operands.push_back(Argument);
        } else if (Argument == "--") {
            OptionsEnded = true;
        } else if (Argument == "--help" || Argument == "-h") {
            Options.Action = TOptions::TAction::Help;
            return Options;
        } else if (Argument == "--version") {
            Options.Action = TOptions::TAction::Version;
            return Options;
        } else if (std::ranges::find(Known, Argument) != Known.end()) {
            // A repeated flag is accepted but not stored again.
            if (!Options.Has(Argument)) Options.Flags.push_back(Argument);
        } else {
            Options.Action = TOptions::TAction::Usage;
            Options.Problem = "unrecognized option '" + Argument + "'";
            return Options;
        }
    }
    return Options;
}
