// Load, save and drawing of our bitmap model against common libraries and the machine's limit.
// Usage: bmpv_bench [--scratch=DIR] [Google Benchmark flags]; the inputs are written into DIR.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string_view>

#include "bench_cases.h"

namespace {

constexpr TPictureSize LOAD_SAVE_SIZES[] = {{64, 64}, {1920, 1080}, {4096, 4096}, {4099, 4099}};
constexpr TPictureSize DRAW_SIZES[] = {{49, 49}, {588, 588}, {4096, 4096}};

// Takes --scratch=DIR out of the arguments, leaving the rest to Google Benchmark.
std::filesystem::path TakeScratchFolder(int& Argc, char** Argv) {
    constexpr std::string_view FLAG = "--scratch=";
    std::filesystem::path Folder = std::filesystem::temp_directory_path() / "bmpv_bench";
    int Kept = 1;
    for (int Arg = 1; Arg < Argc; ++Arg) {
        const std::string_view Text = Argv[Arg];
        if (Text.starts_with(FLAG)) {
            Folder = std::string(Text.substr(FLAG.size()));
        } else {
            Argv[Kept++] = Argv[Arg];
        }
    }
    Argc = Kept;
    return Folder;
}

template <std::size_t N>
std::vector<TInput> MakeInputs(const std::filesystem::path& Folder, const TPictureSize (&Sizes)[N]) {
    std::vector<TInput> Inputs;
    for (const TPictureSize Size : Sizes) Inputs.push_back(MakeInput(Folder, Size));
    return Inputs;
}

bool Report(const char* What, const std::vector<std::string>& Problems) {
    for (const std::string& Problem : Problems) std::cerr << "check failed: " << Problem << '\n';
    if (Problems.empty()) std::cerr << "check: " << What << " agree\n";
    return Problems.empty();
}

}  // namespace

void ApplyCommonSettings(benchmark::internal::Benchmark* const Case) {
    Case->UseRealTime()->Unit(benchmark::kMicrosecond);
}

int main(int Argc, char** Argv) {
    const std::filesystem::path Folder = TakeScratchFolder(Argc, Argv);
    benchmark::Initialize(&Argc, Argv);
    if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) return 2;
    try {
        std::filesystem::create_directories(Folder);
        const std::vector<TInput> LoadSaveInputs = MakeInputs(Folder, LOAD_SAVE_SIZES);
        const std::vector<TInput> DrawInputs = MakeInputs(Folder, DRAW_SIZES);
        // A comparison is only fair when every contender delivers the same pixels.
        const bool Agreed = Report("loads", CheckLoads(LoadSaveInputs)) &
                            Report("saves", CheckSaves(LoadSaveInputs, Folder)) & Report("drawings", CheckDraws(DrawInputs));
        if (!Agreed) return 1;
        RegisterLoadCases(LoadSaveInputs);
        RegisterSaveCases(LoadSaveInputs, Folder);
        RegisterDrawCases(DrawInputs);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& Error) {
        std::cerr << "bmpv_bench: " << Error.what() << '\n';
        return 1;
    }
    return 0;
}
