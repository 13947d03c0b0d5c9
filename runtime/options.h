#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command lines of the programs, read one way: flags may stand anywhere before "--", "-" is an operand like
// any name, and the first --help (-h), --version or unknown option decides over what follows it.
struct TOptions {
    enum class TAction { Run, Help, Version, Usage };

    TAction Action = TAction::Run;
    std::vector<std::string> Flags;     // the known flags given, each once, in the order first given
    std::vector<std::string> Operands;  // names, in order
    std::string Problem;                // why the command line is unusable

    bool Has(std::string_view Flag) const;
};

// Known: the long flags the program takes, with their leading "--".
TOptions ParseOptions(const std::vector<std::string>& Arguments, const std::vector<std::string_view>& Known);
