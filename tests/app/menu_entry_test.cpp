/*
 * Installs this build with CMake into scratch prefixes and checks how its desktop entry behaves
 * there, from the text of its Exec line to a viewer started through it. One helper runs the
 * install and another takes the Exec value apart as a launcher would, so the tests can compare the
 * arguments or run them as a command. The tests that start the viewer need the desktop first, then
 * the window, then a click on Close, because the report they compare is written as the program
 * ends. The remaining tests ask desktop-file-validate and gio about the installed files.
 */
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "bmp_builder.h"
#include "viewer_process.h"

// The installed desktop entry and its launcher, installed from this build into a scratch prefix.

namespace {

// Installs this build under Prefix, as `cmake --install` does for a user.
::testing::AssertionResult InstallInto(const fs::path& Prefix) {
    // Runs in the parent of Prefix, which must exist already; Prefix itself may be made by the
    // install.
    TChild Install({BMPV_CMAKE, "--install", BMPV_BUILD_DIR, "--prefix", Prefix.string()}, {}, Prefix.parent_path(),
                   {.Capture = true});
    const std::optional<int> Status = Install.WaitFor(60s);
    const std::string Said = Install.Output();
    // An install still running after 60 s leaves Status empty, which also differs from 0 and so
    // counts as a failure.
    if (Status != 0) {
        return ::testing::AssertionFailure() << "cmake --install failed: " << DescribeStatus(Status) << "\n" << Said;
    }
    return ::testing::AssertionSuccess();
}

// The value of the entry's Exec key as the arguments a launcher would run to open File, or nothing: the
// file's string escapes undone first, then the words split, double quotes and the backslash escapes inside
// them undone, %% read as %, and the field code %f, a word of its own, replaced by the file or dropped.
std::vector<std::string> ExecArguments(const fs::path& Entry, const std::optional<std::string>& File = std::nullopt) {
    std::istringstream Lines(ReadText(Entry.string()));
    std::string Line;
    std::string Value;
    while (std::getline(Lines, Line)) {
        // A later Exec line replaces an earlier one. With none, Value stays empty and the result
        // is an empty list.
        if (Line.rfind("Exec=", 0) == 0) {
            Value = Line.substr(5);
        }
    }
    // First pass, over the whole value. Two backslashes and a $ in the file become one backslash
    // and a $ here, and inside quotes the second pass turns that into a plain $. An unlisted
    // escape yields its second character, and a lone backslash at the end is kept.
    std::string Unescaped;
    for (std::size_t Index = 0; Index < Value.size(); ++Index) {
        if (Value[Index] == '\\' && Index + 1 < Value.size()) {
            const char Next = Value[++Index];
            Unescaped += Next == 's' ? ' ' : Next == 'n' ? '\n' : Next == 't' ? '\t' : Next == 'r' ? '\r' : Next;
        } else {
            Unescaped += Value[Index];
        }
    }
    std::vector<std::string> Arguments;
    std::string Word;
    bool InWord = false;  // also for a word of two quotes, which is empty
    bool Quoted = false;
    bool FieldCode = false;
    // Ends the current word. A field code gives the file, or nothing without one; several blanks
    // in a row give no empty arguments, as neither flag is set between them.
    const auto EndWord = [&] {
        if (FieldCode && File) {
            Arguments.push_back(*File);
        } else if (InWord && !FieldCode) {
            Arguments.push_back(Word);
        }
        Word.clear();
        InWord = FieldCode = false;
    };
    for (std::size_t Index = 0; Index < Unescaped.size(); ++Index) {
        const char Char = Unescaped[Index];
        const char Next = Index + 1 < Unescaped.size() ? Unescaped[Index + 1] : '\0';
        // Tested before the quote, so that an escaped quote joins the word instead of closing the
        // quoted part.
        if (Quoted && Char == '\\' && Next != '\0') {
            Word += Unescaped[++Index];
        } else if (Char == '"') {
            Quoted = !Quoted;
            InWord = true;
        } else if (!Quoted && Char == ' ') {
            // Only a blank outside quotes separates: "/p/a b" %f gives /p/a b as one word, and
            // then the field code.
            EndWord();
        } else if (Char == '%' && Next == '%') {
            // Holds inside quotes too. Stepping over the second % makes %%f the literal text %f,
            // not a field code.
            Word += '%';
            InWord = true;
            ++Index;
        } else if (!Quoted && Char == '%' && Next == 'f' && !InWord) {
            FieldCode = true;
            ++Index;
        } else {
            Word += Char;
            InWord = true;
        }
    }
    // The last word has no blank after it to end it.
    EndWord();
    return Arguments;
}

}  // namespace

TEST(TMenuEntry, IsValidAndNamesTheLauncherByItsInstalledPathWhateverThePrefix) {
    if (!FindProgram("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed (apt-get install desktop-file-utils)";
    }
    const TScratchDir Folder;
    const fs::path& Scratch = Folder.Path();
    // Blanks, quotes and the characters that are special inside quotes or start a field code (CMake itself
    // cannot install under a name with a backslash).
    const fs::path Prefix = Scratch / "my \"apps\" $HOME `x` 100%";
    ASSERT_TRUE(InstallInto(Prefix));
    const fs::path Entry = Prefix / "share/applications/bmpviewer.desktop";
    TChild Validate({"desktop-file-validate", Entry.string()}, {}, Scratch, {.Capture = true});
    const std::optional<int> Status = Validate.WaitFor(30s);
    const std::string Said = Validate.Output();
    EXPECT_EQ(Status, 0) << DescribeStatus(Status);
    // A warning that leaves the exit code at 0 still fails the test, as any output does.
    EXPECT_EQ(Said, "") << "desktop-file-validate found fault with the entry";
    const std::string Launcher = (Prefix / "libexec/bmpviewer/bmpviewer-launcher").string();
    // The launcher's path is built from the raw prefix, so equality shows that the escaping in the
    // entry undoes to exactly that path. Without a file, %f must leave no empty argument behind.
    EXPECT_EQ(ExecArguments(Entry), std::vector<std::string>{Launcher});
    EXPECT_EQ(ExecArguments(Entry, "/a b/c.bmp"), (std::vector<std::string>{Launcher, "/a b/c.bmp"}))
        << "the file is handed over as one argument";
    EXPECT_EQ(::access((Prefix / "libexec/bmpviewer/bmpviewer-launcher").c_str(), X_OK), 0);
    EXPECT_EQ(ReadText((Prefix / "share/bmpviewer/ball_01.bmp").string()), ReadText(BMPV_SAMPLE_BMP));
}

namespace {

// One start from the menu. Folder has to agree with DataHome: bmpviewer below it, or below
// .local/share in the test's home folder where DataHome is none.
struct TMenuStartCase {
    const char* Name;
    // XDG_DATA_HOME inside the scratch folder, or none to leave it unset.
    std::optional<std::string> DataHome;
    // Where the viewer must run, inside the scratch folder.
    const char* Folder;
    // A file of the user's own that stands as ball_01.bmp before the start.
    std::optional<std::string> UsersOwnSample;
    // A picture the entry is started on, named relative to the folder it is started from, as in a terminal.
    std::optional<std::string> File = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const TMenuStartCase& Case, std::ostream* Out) { *Out << Case.Name; }

}  // namespace

class TMenuStartTest : public TViewerProcessTest, public testing::WithParamInterface<TMenuStartCase> {};

TEST_P(TMenuStartTest, StartsTheViewerInTheUsersOwnFolderWithTheSample) {
    const TMenuStartCase& Case = GetParam();
    // The launcher is started in FFolder. With no ball_01.bmp there, a sample found in the start
    // folder cannot make the test pass.
    fs::remove(FFolder / "ball_01.bmp");
    const fs::path Prefix = FFolder / "pre fix 'q'";
    ASSERT_TRUE(InstallInto(Prefix));
    const fs::path Home = FFolder / "home dir";
    fs::create_directories(Home);
    const fs::path Folder = FFolder / Case.Folder;
    if (Case.UsersOwnSample) {
        fs::create_directories(Folder);
        std::ofstream(Folder / "ball_01.bmp", std::ios::binary) << *Case.UsersOwnSample;
    }
    // StartViewer lays these over the desktop's own variables. XDG_DATA_HOME is explicitly unset,
    // or a value from the session running the tests could decide the folder.
    TEnvironment Environment{{"HOME", Home.string()}, {"PATH", "/usr/bin:/bin"}, {"XDG_DATA_HOME", std::nullopt}};
    if (Case.DataHome) {
        Environment["XDG_DATA_HOME"] = (FFolder / *Case.DataHome).string();
    }

    // The test loads the picture itself, by its full path, to work out the report expected from
    // the viewer.
    TBitmap Picture;
    if (Case.File) {
        fs::create_directories((FFolder / *Case.File).parent_path());
        WriteBytes((FFolder / *Case.File).string(), BuildBmp({.biWidth = 3, .biHeight = 2}));
        ASSERT_TRUE(Picture.LoadFromFile((FFolder / *Case.File).string()));
    }

    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    // The command's working folder is FFolder, so the relative name in Case.File refers to the
    // picture written above.
    ASSERT_NO_FATAL_FAILURE(
        StartViewer("Form1", ExecArguments(Prefix / "share/applications/bmpviewer.desktop", Case.File), Environment));
    ClickAt(CLOSE_X, CLOSE_Y);
    // Waiting for the exit comes before the reads below, which need the finished report.
    ExpectExitZero();

    if (Case.File) {
        EXPECT_EQ(ReadText((Folder / "ListBox1.txt").string()), CrLfText(HeaderReportLines(Picture)))
            << "the viewer did not get the file's full name";
    } else if (Case.UsersOwnSample) {
        EXPECT_EQ(ReadText((Folder / "ball_01.bmp").string()), *Case.UsersOwnSample)
            << "the user's own file was replaced";
        // A report equal to the sample's would mean that the sample was shown in place of the
        // user's file.
        EXPECT_NE(ReadText((Folder / "ListBox1.txt").string()), CrLfText(SampleReport()));
    } else {
        EXPECT_EQ(ReadText((Folder / "ball_01.bmp").string()), ReadText(BMPV_SAMPLE_BMP));
        EXPECT_EQ(ReadText((Folder / "ListBox1.txt").string()), CrLfText(SampleReport()))
            << "the first window showed the sample";
    }
    // Holds for a start on a file as well: the sample is put there even when another picture is
    // shown.
    EXPECT_EQ(NamesIn(Folder), (std::vector<std::string>{"ListBox1.txt", "ball_01.bmp"}))
        << "nothing else is left there";
    EXPECT_FALSE(fs::exists(FFolder / "ListBox1.txt"));
    EXPECT_FALSE(fs::exists(Home / "ListBox1.txt"));
}

// The second case, for example, leaves XDG_DATA_HOME unset with HOME at "home dir", so the viewer
// must run in home dir/.local/share/bmpviewer. The last one alone passes a file.
INSTANTIATE_TEST_SUITE_P(
    Folders, TMenuStartTest,
    testing::Values(
        TMenuStartCase{"DataHomeWithBlanksAndQuotes", "my data \"x\" 'y'", "my data \"x\" 'y'/bmpviewer", std::nullopt},
        TMenuStartCase{"DefaultDataHomeUnderHome", std::nullopt, "home dir/.local/share/bmpviewer", std::nullopt},
        TMenuStartCase{"UsersOwnFileIsKept", "data", "data/bmpviewer", "not the sample"},
        TMenuStartCase{"RelativeFileFromATerminal", "data", "data/bmpviewer", std::nullopt,
                       "my pictures/a picture.bmp"}),
    [](const testing::TestParamInfo<TMenuStartCase>& Info) { return std::string(Info.param.Name); });

namespace {

// The lines of `gio mime TYPE`, in an environment of the test's own.
std::vector<std::string> GioMimeLines(const std::string& Type, const TEnvironment& Environment, const fs::path& Folder) {
    TChild Gio({"gio", "mime", Type}, Environment, Folder, {.Capture = true});
    // The exit status is not looked at; the caller judges by the lines.
    Gio.WaitFor(30s);
    std::istringstream Said(Gio.Output());
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(Said, Line);) Lines.push_back(Line);
    return Lines;
}

}  // namespace

TEST(TMenuEntry, IsOfferedForBmpFilesWithoutBecomingTheirDefault) {
    if (!FindProgram("gio")) GTEST_SKIP() << "gio is not installed (apt-get install libglib2.0-bin)";
    const TScratchDir Folder;
    const fs::path& Scratch = Folder.Path();
    const fs::path Prefix = Scratch / "prefix";
    ASSERT_TRUE(InstallInto(Prefix));
    EXPECT_EQ(NamesIn(Prefix / "share/applications"), (std::vector<std::string>{"bmpviewer.desktop", "mimeinfo.cache"}))
        << "the install brings its folder's index up to date, and writes no default of its own";
    // The user has chosen another viewer for BMP files.
    fs::create_directories(Scratch / "data/applications");
    fs::create_directories(Scratch / "config");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before gio reads it.
    std::ofstream(Scratch / "data/applications/otherviewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\nMimeType=image/bmp;\n";
    std::ofstream(Scratch / "config/mimeapps.list") << "[Default Applications]\nimage/bmp=otherviewer.desktop\n";
    // Keeps the machine's and the user's own choices out: data and configuration come from the
    // scratch folder, except for /usr/share. LC_ALL keeps gio's wording as the comparisons below
    // expect it.
    const TEnvironment Environment{{"XDG_DATA_DIRS", (Prefix / "share").string() + ":/usr/share"},
                                   {"XDG_DATA_HOME", (Scratch / "data").string()},
                                   {"XDG_CONFIG_HOME", (Scratch / "config").string()},
                                   {"XDG_CONFIG_DIRS", (Scratch / "none").string()},
                                   {"LANGUAGE", std::nullopt}, {"LC_ALL", "C"}};
    // The user's default names image/bmp alone, yet it must hold for image/x-bmp too.
    for (const std::string Type : {"image/bmp", "image/x-bmp"}) {
        SCOPED_TRACE(Type);
        const std::vector<std::string> Lines = GioMimeLines(Type, Environment, Scratch);
        ASSERT_FALSE(Lines.empty());
        EXPECT_TRUE(Lines[0].starts_with("Default application for ") && Lines[0].ends_with(": otherviewer.desktop"))
            << Lines[0];
        const auto Registered = std::find(Lines.begin(), Lines.end(), "Registered applications:");
        ASSERT_NE(Registered, Lines.end());
        // The search starts at the heading, so a mention above it does not count.
        EXPECT_NE(std::find(Registered, Lines.end(), "\tbmpviewer.desktop"), Lines.end()) << "not offered for " << Type;
    }
}

TEST_F(TViewerProcessTest, EntryStartedOnAFileAsAFileManagerStartsItShowsThatFile) {
    if (!FindProgram("gio")) GTEST_SKIP() << "gio is not installed (apt-get install libglib2.0-bin)";
    const fs::path Prefix = FFolder / "prefix";
    ASSERT_TRUE(InstallInto(Prefix));
    const fs::path Picture = FFolder / "my pictures/a picture.bmp";
    fs::create_directories(Picture.parent_path());
    const std::vector<std::uint8_t> Bytes = BuildBmp({.biWidth = 3, .biHeight = 2});
    WriteBytes(Picture.string(), Bytes);
    const fs::path Data = FFolder / "data";
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    // Needs the desktop started, as it asks FDesktop for its variables.
    TEnvironment Environment = ViewerEnvironment();
    Environment["HOME"] = (FFolder / "home").string();
    Environment["XDG_DATA_HOME"] = Data.string();
    Environment["PATH"] = "/usr/bin:/bin";

    // gio hands the program the file's full name and leaves; the viewer is not the test's child then.
    TChild Gio({"gio", "launch", (Prefix / "share/applications/bmpviewer.desktop").string(), "my pictures/a picture.bmp"},
               Environment, FFolder);
    const std::optional<int> Launched = Gio.WaitFor(30s);
    ASSERT_EQ(Launched, 0) << DescribeStatus(Launched);
    const auto Deadline = std::chrono::steady_clock::now() + 30s;
    // No process is given, so a window of any process with this title will do. FViewer stays empty
    // in this test, so ExpectExitZero cannot be used; the report's appearance stands in for the
    // exit.
    FWindow = FDesktop->WaitForWindow(nullptr, "Form1", 30s);
    ASSERT_TRUE(FWindow) << "no window within 30 s";
    ClickAt(CLOSE_X, CLOSE_Y);

    // The report is written last of all, as the program ends.
    const fs::path List = Data / "bmpviewer" / LIST_FILE_NAME;
    while (!fs::exists(List) && std::chrono::steady_clock::now() < Deadline + 30s) std::this_thread::sleep_for(50ms);
    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadFromFile(Picture.string()));
    std::string Written;
    // The file can exist before it is fully written, so it is read again until it matches. Both
    // loops share one limit, 60 s after the launch; if the first uses it up, Written stays empty
    // and the check below fails.
    while (Written != CrLfText(HeaderReportLines(Bitmap)) && std::chrono::steady_clock::now() < Deadline + 30s) {
        std::this_thread::sleep_for(50ms);
        Written = ReadText(List.string());
    }
    EXPECT_EQ(Written, CrLfText(HeaderReportLines(Bitmap))) << "the window did not show the file it was opened on";
}
