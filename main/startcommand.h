#pragma once

#include <string>
#include <vector>

#include "formtext.h"

// What the viewer's command line asks for: bmpviewer [FILE], its help or its version.
struct TStartCommand {
    enum class TAction { Start, Help, Version, Usage };

    TAction Action = TAction::Start;
    // The name the first load takes, as given.
    std::string FileName = DEFAULT_FILE_NAME;
    // Why the command line is unusable.
    std::string Problem;
};

inline constexpr const char* VIEWER_USAGE = "Usage: bmpviewer [FILE]";
extern const char* const VIEWER_HELP;

// Options may stand anywhere before "--"; the first --help or --version wins over what follows, an unknown
// option over what follows it. "-" is a name like any other.
TStartCommand ParseStartCommand(const std::vector<std::string>& Arguments);
