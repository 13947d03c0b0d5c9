#pragma once

// Xvfb for the tests and the benchmark that need an X server of their own (POSIX).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

// Xvfb on a display it picks itself, with one screen of Screen ("WIDTHxHEIGHT") at 24 bits and no TCP, Options on
// its command line after those, its error output to ErrorFile (where the caller's goes if empty); ended with this
// object. Raises std::runtime_error where it cannot be started or names no display within 20 s.
class TXvfbServer {
public:
    TXvfbServer(const std::filesystem::path& Folder, const std::string& Screen, const std::vector<std::string>& Options,
                const std::string& ErrorFile = "");

    // ":N".
    const std::string& Display() const { return FDisplay; }

private:
    std::unique_ptr<TChild> FServer;
    std::string FDisplay;
};
