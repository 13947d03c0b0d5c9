/*
 * Starts Xvfb as a child process and learns which display it took. The constructor makes a pipe
 * and hands the child its write end, and DisplayNamedOn reads the display number from the other
 * end up to a newline, end of file or timeout. This process closes its own copy of the write end
 * before it reads, as otherwise a child that dies would give no end of file.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// The display, ":N", that Xvfb names on the descriptor handed to its -displayfd, which this closes; empty where it
// names none within 20 s.
std::string DisplayNamedOn(const int Fd) {
    std::string Number;
    pollfd Wait{Fd, POLLIN, 0};
    char Char = 0;
    while (::poll(&Wait, 1, 20000) > 0 && ::read(Fd, &Char, 1) == 1 && Char != '\n') Number += Char;
    ::close(Fd);
    return Number.empty() ? std::string() : ":" + Number;
}

}  // namespace

TXvfbServer::TXvfbServer(const std::filesystem::path& Folder, const std::string& Screen,
                         const std::vector<std::string>& Options, const std::string& ErrorFile) {
    int Ready[2];
    // Close-on-exec keeps both ends out of programs started elsewhere meanwhile.
    if (::pipe2(Ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<std::string> Command{"Xvfb", "-displayfd", std::to_string(Ready[1]), "-screen", "0", Screen + "x24",
                                     "-nolisten", "tcp"};
    Command.insert(Command.end(), Options.begin(), Options.end());
    try {
        FServer = std::make_unique<TChild>(Command, TEnvironment{}, Folder,
                                           TChildStreams{.ErrorFile = ErrorFile, .KeepFd = Ready[1]});
    } catch (...) {
        ::close(Ready[0]);
        ::close(Ready[1]);
        throw;
    }
    ::close(Ready[1]);
    FDisplay = DisplayNamedOn(Ready[0]);
    if (FDisplay.empty()) throw std::runtime_error("Xvfb did not report its display within 20 s");
}
