#pragma once

// The standard streams as a command-line program meets them on each system, behind one interface:
// console_posix.cpp and console_windows.cpp implement it and the build takes the one for its system.

#include <string>
#include <string_view>
#include <vector>

namespace Console {

// Numbered as their descriptors are.
enum class TStandardStream { Input = 0, Output = 1, Error = 2 };

// A terminal, or on Windows a console (every character device passes _isatty there, NUL among them).
bool IsATerminal(TStandardStream Stream);

// Writes UTF-8 Text to standard output or error: on a Windows console as the characters it stands for (a console
// shows bytes in its own code page), elsewhere byte for byte through the C stream, whose error flag records a
// failure in either case.
void Write(TStandardStream Stream, std::string_view Text);

// Standard input read byte for byte, with no translation of line ends.
void ReadInputAsBytes();

// True where a backslash parts the folders of a path, so that it is no escape character in a shown name.
bool BackslashPartsFolders();

// File arguments as a console program of the system takes them: on Windows each one with * or ? in its last part
// becomes the names it matches there, in order, its folder as written; one that matches nothing stays as given.
// Elsewhere the shell has done that already.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& Arguments);

// For a program without a console of its own (a Windows GUI program): standard output and error go to the console
// of the program that started it, where they are not already redirected. Does nothing elsewhere.
void UseParentConsole();

}  // namespace Console
