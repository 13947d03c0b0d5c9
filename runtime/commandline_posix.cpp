/*
 * Copies the arguments after the program's name byte for byte; an argc of 0 or 1 gives an empty
 * list.
 */
#include "commandline.h"

std::vector<std::string> CommandLineArguments(const int argc, char* argv[]) {
    std::vector<std::string> Arguments;
    if (argc > 1) Arguments.assign(argv + 1, argv + argc);
    return Arguments;
}
