// Load, save and drawing of our bitmap model against common libraries and the machine's limit.
// Usage: bmpv_bench [--scratch=DIR] [Google Benchmark flags]; the inputs are written into DIR.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "bench_cases.h"

namespace {

constexpr TPictureSize LOAD_SAVE_SIZES[] = {{64, 64}, {1920, 1080}, {4096, 4096}, {4099, 4099}};
// Loaded by ours and the yardsticks only, started on the screen, clicked.
constexpr TPictureSize LARGE_LOAD_SIZE = {8192, 8192};
constexpr TPictureSize DRAW_SIZES[] = {{49, 49}, {588, 588}, {4096, 4096}};
// Drawn from bitmaps made in memory: 23170 x 23170 x 4 bytes is the largest square buffer a stream can hold.
constexpr TPictureSize LARGE_DRAW_SIZES[] = {{8192, 8192}, {16384, 16384}, {23170, 23170}};
// Reported from the headers of a file this long, its rows a hole.
constexpr TPictureSize HEADERS_ONLY_SIZE = {16384, 16384};
// The other picture of the large size: one colour, far from the noise of the first.
constexpr std::uint8_t OTHER_PIXEL[3] = {0x20, 0xC0, 0x60};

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

const TInput& InputOf(const std::vector<TInput>& Inputs, const TPictureSize Size) {
    for (const TInput& Input : Inputs) {
        if (Input.Size.Width == Size.Width && Input.Size.Height == Size.Height) return Input;
    }
    throw std::logic_error("no input of " + Size.Name());
}

}  // namespace

benchmark::internal::Benchmark* ApplyCommonSettings(benchmark::internal::Benchmark* const Case, const TTiming Timing) {
    if (Timing == TTiming::RealTime) {
        Case->UseRealTime();
    } else {
        Case->UseManualTime();
    }
    return Case->Unit(benchmark::kMicrosecond);
}

int main(int Argc, char** Argv) {
    if (Argc == 2 && std::string_view(Argv[1]).starts_with(LOAD_ONCE_FLAG)) {
        return LoadOnceAndPrintTime(std::string(std::string_view(Argv[1]).substr(LOAD_ONCE_FLAG.size())));
    }
    if (Argc == 2 && std::string_view(Argv[1]).starts_with(WRITE_ONCE_FLAG)) {
        return WriteOnceAndPrintTime(std::string_view(Argv[1]).substr(WRITE_ONCE_FLAG.size()));
    }
    const std::filesystem::path Folder = std::filesystem::absolute(TakeScratchFolder(Argc, Argv));
    benchmark::Initialize(&Argc, Argv);
    if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) return 2;
    try {
        std::filesystem::create_directories(Folder);
        const std::vector<TInput> LoadSaveInputs = MakeInputs(Folder, LOAD_SAVE_SIZES);
        const std::vector<TInput> LargeInputs = {MakeInput(Folder, LARGE_LOAD_SIZE)};
        const std::vector<TInput> DrawInputs = MakeInputs(Folder, DRAW_SIZES);
        const std::vector<TPictureSize> LargeDrawSizes(std::begin(LARGE_DRAW_SIZES), std::end(LARGE_DRAW_SIZES));
        const TStartInputs StartInputs{
            Folder / "start", LargeInputs[0],
            MakeFlatInput(Folder / ("other_" + LARGE_LOAD_SIZE.Name() + ".bmp"), LARGE_LOAD_SIZE, OTHER_PIXEL)};
        const TReportInputs ReportInputs{Folder / "report",
                                         {InputOf(LoadSaveInputs, {64, 64}), InputOf(LoadSaveInputs, {4096, 4096}),
                                          MakeHeadersOnlyInput(Folder / ("headers_" + HEADERS_ONLY_SIZE.Name() + ".bmp"),
                                                               HEADERS_ONLY_SIZE)},
                                         InputOf(LoadSaveInputs, {4096, 4096})};
        std::filesystem::create_directories(StartInputs.Folder);
        std::filesystem::create_directories(ReportInputs.Folder);
        // A comparison is only fair when every contender delivers the same pixels, and a program timed on the
        // screen or in the shell only when it shows the picture or ends well.
        const bool Agreed = Report("loads", CheckLoads(LoadSaveInputs)) &
                            Report("saves", CheckSaves(LoadSaveInputs, Folder)) &
                            Report("drawings", CheckDraws(DrawInputs)) &
                            Report("large drawings", CheckLargeDraws(LargeDrawSizes)) &
                            Report("pictures on the screen", CheckStarts(StartInputs)) &
                            Report("reports", CheckReports(ReportInputs));
        if (!Agreed) return 1;
        RegisterLoadCases(LoadSaveInputs, LargeInputs);
        RegisterSaveCases(LoadSaveInputs, Folder);
        RegisterDrawCases(DrawInputs);
        RegisterLargeDrawCases(LargeDrawSizes);
        RegisterStartCases(StartInputs);
        RegisterReportCases(ReportInputs);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& Error) {
        std::cerr << "bmpv_bench: " << Error.what() << '\n';
        return 1;
    }
    return 0;
}
