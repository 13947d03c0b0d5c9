#include "firstload.h"

#include <system_error>
#include <utility>

#include "cpufeatures.h"
#include "explain.h"
#include "sysutils.h"

TFirstLoad::TFirstLoad(std::string FileName) : FFileName(std::move(FileName)) {
    if (UsableCpuCount() < 2) return;
    try {
        FWorker = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the load is made in Take.
    }
}

TFirstLoad::~TFirstLoad() {
    if (FWorker.joinable()) FWorker.join();
}

TFirstLoad::TResult TFirstLoad::Take() {
    if (FWorker.joinable()) {
        FWorker.join();
    } else if (!FRun) {
        Run();
    }
    return std::move(FResult);
}

void TFirstLoad::Run() noexcept {
    FRun = true;
    try {
        FResult.Bitmap = std::make_unique<TBitmap>();
        FResult.Existed = FileExists(FFileName);
        // The result is not looked at: the report and the picture show whatever the load left.
        if (FResult.Existed) static_cast<void>(LoadAndCheck(*FResult.Bitmap, FFileName, FResult.Findings));
    } catch (...) {
        FResult.Raised = std::current_exception();
    }
}
