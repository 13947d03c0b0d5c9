#pragma once

// What a program wrote to its standard output or error, as on Linux. A Windows program writes them in text mode,
// as console programs there do: each line ends in CR LF, shown to be so before the text is compared.

#include <stdexcept>
#include <string>

#include "systems.h"

inline std::string AsLinuxLines(const std::string& Text) {
    if (THIS_SYSTEM != TSystem::Windows) return Text;
    std::string Lines;
    for (const char Character : Text) {
        if (Character == '\n') {
            if (!Lines.ends_with('\r')) throw std::runtime_error("a line ends in LF alone after: " + Lines);
            Lines.back() = '\n';
        } else {
            Lines += Character;
        }
    }
    return Lines;
}
