#pragma once

// What both implementations of TChild keep beside the process itself: the threads that feed its input and collect
// its output, and what they collected.

#include <string>
#include <thread>

struct TChildThreads {
    std::string OutputText;
    std::string ErrorText;
    std::thread Writer;
    std::thread OutputReader;
    std::thread ErrorReader;

    void JoinAll() {
        for (std::thread* Thread : {&Writer, &OutputReader, &ErrorReader}) {
            if (Thread->joinable()) Thread->join();
        }
    }
};
