#pragma once

#include <string>
#include <vector>

// The program's arguments after its own name, each as the UTF-8 the model takes for a file name. On Windows
// they come from the wide command line, since argv holds them in the ANSI code page.
std::vector<std::string> CommandLineArguments(int argc, char* argv[]);
