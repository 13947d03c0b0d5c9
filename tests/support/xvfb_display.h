#pragma once

// Reading the display Xvfb picks for itself, for the tests and the benchmark that start one.

#include <poll.h>
#include <unistd.h>

#include <string>

// The display, ":N", that Xvfb names on the descriptor handed to its -displayfd, which this closes; empty where it
// names none within 20 s.
inline std::string DisplayNamedOn(const int Fd) {
    std::string Number;
    pollfd Wait{Fd, POLLIN, 0};
    char Char = 0;
    while (::poll(&Wait, 1, 20000) > 0 && ::read(Fd, &Char, 1) == 1 && Char != '\n') Number += Char;
    ::close(Fd);
    return Number.empty() ? std::string() : ":" + Number;
}
