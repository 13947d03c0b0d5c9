#include <sys/stat.h>

#include <optional>
#include <sstream>

#include "viewer_process.h"

// The installed desktop entry and its launcher, installed from this build into a scratch prefix.

namespace {

// Installs this build under Prefix, as `cmake --install` does for a user.
::testing::AssertionResult InstallInto(const fs::path& Prefix) {
    TChild Install({BMPV_CMAKE, "--install", BMPV_BUILD_DIR, "--prefix", Prefix.string()}, {}, Prefix.parent_path(),
                   {.Capture = true});
    const std::optional<int> Status = Install.WaitFor(60s);
    const std::string Said = Install.Output();
    if (Status != 0) {
        return ::testing::AssertionFailure() << "cmake --install failed: " << DescribeStatus(Status) << "\n" << Said;
    }
    return ::testing::AssertionSuccess();
}

// The value of the entry's Exec key as the arguments a launcher would run: the file's string escapes
// undone first, then the words split, double quotes and the backslash escapes inside them undone, and %%
// read as %.
std::vector<std::string> ExecArguments(const fs::path& Entry) {
    std::istringstream Lines(ReadText(Entry.string()));
    std::string Line;
    std::string Value;
    while (std::getline(Lines, Line)) {
        if (Line.rfind("Exec=", 0) == 0) {
            Value = Line.substr(5);
        }
    }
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
    std::optional<std::string> Word;
    bool Quoted = false;
    for (std::size_t Index = 0; Index < Unescaped.size(); ++Index) {
        const char Char = Unescaped[Index];
        if (Quoted && Char == '\\' && Index + 1 < Unescaped.size()) {
            *Word += Unescaped[++Index];
        } else if (Char == '"') {
            Quoted = !Quoted;
            Word = Word.value_or("");
        } else if (!Quoted && Char == ' ') {
            if (Word) {
                Arguments.push_back(*Word);
            }
            Word.reset();
        } else if (Char == '%' && Index + 1 < Unescaped.size() && Unescaped[Index + 1] == '%') {
            Word = Word.value_or("") + '%';
            ++Index;
        } else {
            Word = Word.value_or("") + Char;
        }
    }
    if (Word) {
        Arguments.push_back(*Word);
    }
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
    EXPECT_EQ(Said, "") << "desktop-file-validate found fault with the entry";
    EXPECT_EQ(ExecArguments(Entry), std::vector<std::string>{(Prefix / "libexec/bmpviewer/bmpviewer-launcher").string()});
    EXPECT_EQ(::access((Prefix / "libexec/bmpviewer/bmpviewer-launcher").c_str(), X_OK), 0);
    EXPECT_EQ(ReadText((Prefix / "share/bmpviewer/ball_01.bmp").string()), ReadText(BMPV_SAMPLE_BMP));
}

namespace {

struct TMenuStartCase {
    const char* Name;
    // XDG_DATA_HOME inside the scratch folder, or none to leave it unset.
    std::optional<std::string> DataHome;
    // Where the viewer must run, inside the scratch folder.
    const char* Folder;
    // A file of the user's own that stands as ball_01.bmp before the start.
    std::optional<std::string> UsersOwnSample;
};

void PrintTo(const TMenuStartCase& Case, std::ostream* Out) { *Out << Case.Name; }

}  // namespace

class TMenuStartTest : public TViewerProcessTest, public testing::WithParamInterface<TMenuStartCase> {};

TEST_P(TMenuStartTest, StartsTheViewerInTheUsersOwnFolderWithTheSample) {
    const TMenuStartCase& Case = GetParam();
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
    TEnvironment Environment{{"HOME", Home.string()}, {"PATH", "/usr/bin:/bin"}, {"XDG_DATA_HOME", std::nullopt}};
    if (Case.DataHome) {
        Environment["XDG_DATA_HOME"] = (FFolder / *Case.DataHome).string();
    }

    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    ASSERT_NO_FATAL_FAILURE(StartViewer("Form1", ExecArguments(Prefix / "share/applications/bmpviewer.desktop"),
                                        Environment));
    ClickAt(CLOSE_X, CLOSE_Y);
    ExpectExitZero();

    if (Case.UsersOwnSample) {
        EXPECT_EQ(ReadText((Folder / "ball_01.bmp").string()), *Case.UsersOwnSample)
            << "the user's own file was replaced";
        EXPECT_NE(ReadText((Folder / "ListBox1.txt").string()), CrLfText(SampleReport()));
    } else {
        EXPECT_EQ(ReadText((Folder / "ball_01.bmp").string()), ReadText(BMPV_SAMPLE_BMP));
        EXPECT_EQ(ReadText((Folder / "ListBox1.txt").string()), CrLfText(SampleReport()))
            << "the first window showed the sample";
    }
    EXPECT_EQ(NamesIn(Folder), (std::vector<std::string>{"ListBox1.txt", "ball_01.bmp"}))
        << "nothing else is left there";
    EXPECT_FALSE(fs::exists(FFolder / "ListBox1.txt"));
    EXPECT_FALSE(fs::exists(Home / "ListBox1.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TMenuStartTest,
    testing::Values(
        TMenuStartCase{"DataHomeWithBlanksAndQuotes", "my data \"x\" 'y'", "my data \"x\" 'y'/bmpviewer", std::nullopt},
        TMenuStartCase{"DefaultDataHomeUnderHome", std::nullopt, "home dir/.local/share/bmpviewer", std::nullopt},
        TMenuStartCase{"UsersOwnFileIsKept", "data", "data/bmpviewer", "not the sample"}),
    [](const testing::TestParamInfo<TMenuStartCase>& Info) { return std::string(Info.param.Name); });
