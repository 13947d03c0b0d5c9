/*
 * Hands output to the C streams unchanged and asks isatty about a descriptor; the other functions
 * have nothing to adapt here, so they give a fixed answer, return the arguments as they came or do
 * nothing.
 */
#include <unistd.h>

#include <cstdio>

#include "console.h"

namespace Console {

bool IsATerminal(const TStandardStream Stream) { return ::isatty(static_cast<int>(Stream)) != 0; }

void Write(const TStandardStream Stream, const std::string_view Text) {
    std::fwrite(Text.data(), 1, Text.size(), Stream == TStandardStream::Error ? stderr : stdout);
}

void ReadInputAsBytes() {}

bool BackslashPartsFolders() { return false; }

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& Arguments) { return Arguments; }

void UseParentConsole() {}

}  // namespace Console
