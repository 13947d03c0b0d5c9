#pragma once

#include <string>
#include <vector>

// The list file's text for these lines: each followed by CR LF, nothing else.
inline std::string CrLfText(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) Text += Line + "\r\n";
    return Text;
}
