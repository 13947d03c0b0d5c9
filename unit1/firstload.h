#pragma once

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bmpcheck.h"
#include "rgraphics.h"

// The file the viewer starts on, read while the toolkit starts: the check and the load the first "Load Bitmap"
// makes, on a thread of its own where the process may use a second processor, so that the picture is ready about
// when the window is. Where it may not, the load waits for Take.
class TFirstLoad {
public:
    explicit TFirstLoad(std::string FileName);
    ~TFirstLoad();
    TFirstLoad(const TFirstLoad&) = delete;
    TFirstLoad& operator=(const TFirstLoad&) = delete;

    struct TResult {
        bool Existed = false;
        std::unique_ptr<TBitmap> Bitmap;  // as the load left it; a fresh one where there was no file to load
        std::exception_ptr Raised;        // what the load threw, for the caller to throw again
        std::vector<TFinding> Findings;   // the check's, of the file the load read (LoadAndCheck)
    };

    const std::string& FileName() const { return FFileName; }
    // The load's result, once it has ended; it can be taken once.
    TResult Take();

private:
    void Run() noexcept;

    const std::string FFileName;
    TResult FResult;
    bool FRun = false;
    std::thread FWorker;
};
