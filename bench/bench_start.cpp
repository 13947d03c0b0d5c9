// What the user waits for on the screen, timed from outside as a person sees it, under the benchmark's own Xvfb:
// - start: a program started on a file until its picture shows, ours beside feh on the same file and beside the least
//   Qt Widgets program that shows a picture of the panel's size; ours also after the machine sat idle;
// - click: in a viewer already showing an 8192 x 8192 picture, a click on "Load Bitmap" until the other picture
//   of that size, which the file now holds, shows: right after a click, after the machine sat idle, and the first
//   click after the start after it sat idle.
// The picture counts as shown once one place in it has the colour the picture gives it there.
#include <benchmark/benchmark.h>

#include <QImage>

#include <stdexcept>
#include <string>
#include <thread>

#include "bench_cases.h"
#include "bench_display.h"
#include "child_process.h"
#include "drawing.h"
#include "minimal_qt.h"
#include "panel.h"
#include "rgraphics.h"
#include "tmemorystream.h"

namespace {

using namespace std::chrono_literals;

// Where the picture's top-left pixel lies in the viewer's window, and the middle of "Load Bitmap": the stored
// layout's Panel1 at (424, 16), its Image1 at (1, 1) inside it, and the button at (288, 16), 120 x 35.
constexpr int PICTURE_LEFT = 424 + 1;
constexpr int PICTURE_TOP = 16 + 1;
constexpr int LOAD_BUTTON_X = 288 + 60;
constexpr int LOAD_BUTTON_Y = 16 + 17;
constexpr auto GIVE_UP = 120s;

void LoadInto(TBitmap& Bitmap, const std::string& FileName) {
    if (!Bitmap.LoadFromFile(FileName)) throw std::runtime_error("TBitmap refused " + FileName);
}

// The picture the viewer shows of the file, drawn as the drawing does.
QImage OursPicture(const std::string& FileName) {
    TBitmap Bitmap;
    LoadInto(Bitmap, FileName);
    QImage Picture;
    DrawBitmapToImage(Bitmap, PANEL_SIZE, PANEL_SIZE, Picture);
    return Picture;
}

// The middle of our picture.
TProbe OursProbe(const std::string& FileName) {
    const QImage Picture = OursPicture(FileName);
    const int X = Picture.width() / 2;
    const int Y = Picture.height() / 2;
    return {PICTURE_LEFT + X, PICTURE_TOP + Y, Picture.pixel(X, Y) & 0xFFFFFFu};
}

// The middle pixel of the file, where feh shows it: one to one in a window of the picture's size, at most the
// screen's, centred where the picture is larger.
TProbe FehProbe(const std::string& FileName) {
    TBitmap Bitmap;
    LoadInto(Bitmap, FileName);
    const auto InWindow = [](const std::uint32_t Middle, const std::uint32_t Side, const std::uint32_t Screen) {
        return static_cast<int>(Middle - (Side > Screen ? (Side - Screen) / 2 : 0));
    };
    const std::uint32_t X = Bitmap.GetWidth() / 2;
    const std::uint32_t Y = Bitmap.GetHeight() / 2;
    // Stored bytes 2, 1, 0 of a standard file are red, green and blue, as the word holds them from bit 16 down.
    return {InWindow(X, Bitmap.GetWidth(), SCREEN_WIDTH), InWindow(Y, Bitmap.GetHeight(), SCREEN_HEIGHT),
            Bitmap.GetPixel(X, Y) & 0xFFFFFFu};
}

TEnvironment ProgramEnvironment(const std::string& Display, const std::filesystem::path& Folder) {
    const std::filesystem::path Runtime = Folder / "runtime";
    std::filesystem::create_directories(Runtime);
    std::filesystem::permissions(Runtime, std::filesystem::perms::owner_all);
    const std::string* const Bus = SharedSessionBus(Folder);
    return {{"DISPLAY", Display},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt},
            {"XDG_RUNTIME_DIR", Runtime.string()},
            // Where the run has no bus of its own, one that is not there, rather than one launched into the home.
            {"DBUS_SESSION_BUS_ADDRESS", Bus != nullptr ? *Bus : "unix:path=" + (Folder / "no-session-bus").string()}};
}

struct TStartCase {
    std::string Name;
    std::vector<std::string> Command;
    TProbe Probe;
    bool AfterIdle = false;  // each start after IDLE_PAUSE with nothing running
};

const std::string& DisplayOrThrow(const std::filesystem::path& Folder) {
    const std::string* const Display = SharedDisplay(Folder);
    if (Display == nullptr) throw std::runtime_error("no X server: Xvfb is not installed or did not start");
    return *Display;
}

// Starts the program, waits for its picture and ends it again; gives the time from the start to the picture.
TClock::duration StartOnce(TScreenWatch& Watch, const TStartCase& Case, const std::filesystem::path& Folder,
                           const TEnvironment& Environment) {
    // The memory the benchmark keeps for its own next load is the program's to find.
    TMemoryStream::LetKeptBlockGo();
    const TClock::time_point Start = TClock::now();
    TChild Program(Case.Command, Environment, Folder, {.OutputFile = "/dev/null"});
    const TScreenWatch::TSeen Seen = Watch.WaitForPicture(Program, Case.Probe, Start + GIVE_UP);
    Program.End();
    Watch.Forget();
    return Seen.When - Start;
}

void RunStart(benchmark::State& State, const TStartCase& Case, const std::filesystem::path& Folder) {
    try {
        const std::string& Display = DisplayOrThrow(Folder);
        const TEnvironment Environment = ProgramEnvironment(Display, Folder);
        TScreenWatch Watch(Display);
        for (auto _ : State) {
            if (Case.AfterIdle) std::this_thread::sleep_for(IDLE_PAUSE);
            State.SetIterationTime(std::chrono::duration<double>(StartOnce(Watch, Case, Folder, Environment)).count());
        }
    } catch (const std::exception& Error) {
        State.SkipWithError(Error.what());
    }
}

// Points Link at Target: a new link beside it, renamed over it, so the viewer never finds the name missing.
void PointAt(const std::filesystem::path& Link, const std::filesystem::path& Target) {
    const std::filesystem::path Fresh = Link.string() + ".new";
    std::filesystem::remove(Fresh);
    std::filesystem::create_hard_link(Target, Fresh);
    std::filesystem::rename(Fresh, Link);
}

struct TClickCase {
    std::string First;
    std::string Second;
    TProbe FirstProbe;
    TProbe SecondProbe;
    bool AfterIdle = false;  // each click after IDLE_PAUSE with nothing running
    bool AfterAClick = true;  // one click untimed first, so that every click timed follows one
};

void RunClick(benchmark::State& State, const TClickCase& Case, const std::filesystem::path& Folder) {
    try {
        const std::string& Display = DisplayOrThrow(Folder);
        const std::filesystem::path Shown = Folder / "click.bmp";
        PointAt(Shown, Case.First);
        TScreenWatch Watch(Display);
        TMemoryStream::LetKeptBlockGo();
        TChild Viewer({BMPV_BENCH_VIEWER, Shown.filename().string()}, ProgramEnvironment(Display, Folder), Folder,
                      {.OutputFile = "/dev/null"});
        const xcb_window_t Window = Watch.WaitForPicture(Viewer, Case.FirstProbe, TClock::now() + GIVE_UP).Window;
        bool ShowsFirst = true;
        // Once the file holds the other picture: from the click until that picture shows.
        const auto ClickOnce = [&] {
            PointAt(Shown, ShowsFirst ? Case.Second : Case.First);
            const TProbe& Next = ShowsFirst ? Case.SecondProbe : Case.FirstProbe;
            const TClock::time_point Start = TClock::now();
            Watch.Click(Window, LOAD_BUTTON_X, LOAD_BUTTON_Y);
            const TClock::time_point Seen = Watch.WaitForProbe(Window, Viewer, Next, Start + GIVE_UP);
            ShowsFirst = !ShowsFirst;
            return std::chrono::duration<double>(Seen - Start).count();
        };
        // The first click after the start gets memory the viewer never had, as the start's load does; later ones
        // what the clicks before them left.
        if (Case.AfterAClick) ClickOnce();
        for (auto _ : State) {
            if (Case.AfterIdle) std::this_thread::sleep_for(IDLE_PAUSE);
            State.SetIterationTime(ClickOnce());
        }
        Viewer.End();
    } catch (const std::exception& Error) {
        State.SkipWithError(Error.what());
    }
}

std::vector<TStartCase> StartCases(const TStartInputs& Inputs) {
    std::vector<TStartCase> Cases;
    // The sample as the viewer starts on it: by its default name in the working folder.
    std::filesystem::copy_file(BMPV_BENCH_SAMPLE, Inputs.Folder / "ball_01.bmp",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string Sample = (Inputs.Folder / "ball_01.bmp").string();
    Cases.push_back({"start/ours/sample", {BMPV_BENCH_VIEWER}, OursProbe(Sample)});
    Cases.push_back({"start/ours_after_idle/sample", {BMPV_BENCH_VIEWER}, OursProbe(Sample), true});
    Cases.push_back({"start/feh/sample", {"feh", Sample}, FehProbe(Sample)});
    // A picture of the size ours shows of the sample; its window holds only the picture, at the top left.
    const QSize Shown = OursPicture(Sample).size();
    Cases.push_back({"start/qt_minimal/sample",
                     {BMPV_BENCH_MINIMAL_QT, std::to_string(Shown.width()), std::to_string(Shown.height())},
                     {Shown.width() / 2, Shown.height() / 2, MINIMAL_QT_RGB}});
    const std::string Large = Inputs.Large.FileName;
    const std::string Size = Inputs.Large.Size.Name();
    Cases.push_back({"start/ours/" + Size, {BMPV_BENCH_VIEWER, Large}, OursProbe(Large)});
    Cases.push_back({"start/ours_after_idle/" + Size, {BMPV_BENCH_VIEWER, Large}, OursProbe(Large), true});
    Cases.push_back({"start/feh/" + Size, {"feh", Large}, FehProbe(Large)});
    return Cases;
}

}  // namespace

void RegisterStartCases(const TStartInputs& Inputs) {
    for (TStartCase& Case : StartCases(Inputs)) {
        const std::string Name = Case.Name;
        ApplyCommonSettings(benchmark::RegisterBenchmark(Name.c_str(), [Case = std::move(Case), Folder = Inputs.Folder](
                                                                           benchmark::State& State) {
                                RunStart(State, Case, Folder);
                            }), TTiming::SetByCase)
            ->Iterations(1);
    }
    const TClickCase Click{Inputs.Large.FileName, Inputs.LargeOther.FileName, OursProbe(Inputs.Large.FileName),
                           OursProbe(Inputs.LargeOther.FileName)};
    // After idle, fewer clicks a repetition: each costs the pause.
    const struct {
        const char* Contender;
        bool AfterIdle;
        bool AfterAClick;
        int Clicks;
    } CLICK_CASES[] = {
        {"ours", false, true, 4}, {"ours_after_idle", true, true, 2}, {"ours_first_after_idle", true, false, 1}};
    for (const auto& Kind : CLICK_CASES) {
        TClickCase Case = Click;
        Case.AfterIdle = Kind.AfterIdle;
        Case.AfterAClick = Kind.AfterAClick;
        const std::string Name = std::string("click/") + Kind.Contender + "/" + Inputs.Large.Size.Name();
        ApplyCommonSettings(benchmark::RegisterBenchmark(
                                Name.c_str(), [Case, Folder = Inputs.Folder](benchmark::State& State) {
                                    RunClick(State, Case, Folder);
                                }), TTiming::SetByCase)
            ->Iterations(Kind.Clicks);
    }
}

std::vector<std::string> CheckStarts(const TStartInputs& Inputs) {
    std::vector<std::string> Problems;
    try {
        const std::string& Display = DisplayOrThrow(Inputs.Folder);
        const TEnvironment Environment = ProgramEnvironment(Display, Inputs.Folder);
        TScreenWatch Watch(Display);
        // Each program's first start also brings its libraries into the page cache, as on a desktop in use.
        for (const TStartCase& Case : StartCases(Inputs)) {
            if (Case.AfterIdle) continue;  // the same program as a case before it
            if (Case.Command[0] == "feh" && !FindProgram("feh")) {
                Problems.push_back(Case.Name + ": feh is not installed");
                continue;
            }
            try {
                StartOnce(Watch, Case, Inputs.Folder, Environment);
            } catch (const std::exception& Error) {
                Problems.push_back(Case.Name + ": " + Error.what());
            }
        }
    } catch (const std::exception& Error) {
        Problems.push_back(Error.what());
    }
    return Problems;
}
