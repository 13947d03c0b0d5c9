/*
 * Joins the stream threads before handing out captured text, so it is complete.
 */
#include "child_process.h"

#include "child_process_state.h"

const std::string& TChild::Output() {
    FThreads->JoinAll();
    return FThreads->OutputText;
}

const std::string& TChild::Errors() {
    FThreads->JoinAll();
    return FThreads->ErrorText;
}
