#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bmp_builder.h"
#include "child_process.h"
#include "console_text.h"
#include "file_lists.h"
#include "formtext.h"
#include "report.h"
#include "rgraphics.h"
#include "scratch_dir.h"
#include "sysutils.h"
#include "systems.h"

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;
// Keeps the keys in the order printed, so comparing objects also compares that order.
using TJson = nlohmann::ordered_json;

// Where the program's standard input comes from; Pipe and File carry a fixture's bytes.
enum class TInput { Nothing, Pipe, File, Terminal };

// What one run left behind. Out and Err hold the text after AsLinuxLines, not the raw bytes.
struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Skips table rows through Only, and through Here() decides whether "fifo" takes part in the JSON
// test.
constexpr TOnlyOn LINUX_FIFO = LinuxOnly("Windows has no FIFO, the name that cannot be opened here");

// The files every test finds in its working folder, with the code a load into a new bitmap gives.
struct TFixture {
    const char* Name;
    TBytes Bytes;
    // The JSON test expects this value in Error_Code, and "loaded" to be true just where it is
    // EC_NO_ERRORS.
    std::uint8_t Code;
};

// Built on the first call and kept until the process ends, so references into it stay valid. The
// order counts: the JSON test pairs array elements with fixtures by index. A new row reaches the
// working folder and the JSON test by itself, but the text comparison keeps its own list of names.
// The odd top-down row mixes negative signed fields with unsigned fields of 0xFFFFFFFF, so a field
// printed with the wrong signedness shows up.
const std::vector<TFixture>& Fixtures() {
    static const std::vector<TFixture> FIXTURES = {
        {"good.bmp", BuildBmp({.biWidth = 4, .biHeight = 2}), EC_NO_ERRORS},
        {"odd top-down.bmp",
         BuildBmp({.bfReserved = 0xFFFFFFFF, .biWidth = 5, .biHeight = -3, .biXPelsPerMeter = -2835,
                   .biYPelsPerMeter = 3780, .biClrUsed = 7, .biClrImportant = 0xFFFFFFFF}),
         EC_NO_ERRORS},
        {"B\xC3\xA4lle \xE2\x82\xAC.bmp", BuildBmp({.biWidth = 3, .biHeight = 3}), EC_NO_ERRORS},
        {"--json", BuildBmp({.biWidth = 1, .biHeight = 1}), EC_NO_ERRORS},
        {"empty.bmp", {}, EC_NO_FILEHEADER},
        {"short.bmp", TBytes(10, 'B'), EC_NO_FILEHEADER},
        {"magic.bmp", BuildBmp({.bfType = 0x5858, .biWidth = 2, .biHeight = 2}), EC_FILE_IS_NOT_A_BITMAP},
        {"eight.bmp", BuildBmp({.biWidth = 4, .biHeight = 4, .biBitCount = 8}), EC_COLOR_DEPTH_IS_NOT_24},
    };
    return FIXTURES;
}

// Throws on an unknown name, so a misspelt one fails the test instead of comparing against empty
// bytes.
const TFixture& FixtureNamed(const std::string& Name) {
    for (const TFixture& Fixture : Fixtures()) {
        if (Name == Fixture.Name) return Fixture;
    }
    throw std::invalid_argument("no fixture " + Name);
}

// A claim whose pixel buffer would reach 2^31 bytes: the load raises instead of answering with a code.
TBytes HugeClaim() { return BmpHeaders({.biWidth = 70000, .biHeight = 70000}, TBytes(10, 0)); }

// Ends each line with a line feed, the last one too: {"a", "b"} gives "a\nb\n", and an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) Text += Line + "\n";
    return Text;
}

// The viewer's list after its load handler ran on Name, in a viewer that had loaded nothing before.
std::vector<std::string> ViewerLines(const fs::path& Folder, const std::string& Name) {
    // An absolute Name replaces Folder in the join, which is how the suite's files pass through
    // the same function as the fixtures.
    const std::string Path = Utf8Of(Folder / PathOf(Name));
    // The message carries Name as given, not the joined path, because the program is started
    // inside the folder and sees only that name.
    if (!FileExists(Path)) return {NotFoundLine(Name)};
    TBitmap Bitmap;
    // The code is dropped on purpose: a rejected file still has a full report, made from whatever
    // state the load left in the bitmap.
    static_cast<void>(Bitmap.LoadFromFile(Path));
    return HeaderReportLines(Bitmap);
}

// The same report for bytes that have no file, such as the empty rest of a standard input that was
// already read to its end.
std::vector<std::string> ReportOfBytes(const TBytes& Bytes) {
    TBitmap Bitmap;
    static_cast<void>(Bitmap.LoadFromMemory(Bytes));
    return HeaderReportLines(Bitmap);
}

// What bmpreport says on standard error of a file it cannot report in full, read from the file's bytes: the start
// of its one line, or "" for a missing file and one the viewer shows whole (none of these is cut short).
std::string WhyLine(const fs::path& Folder, const std::string& Name) {
    const fs::path Path = Folder / PathOf(Name);
    if (Name.empty() || !fs::is_regular_file(Path)) return "";
    const TBytes File = ReadBytes(Utf8Of(Path));
    const std::string Start = "bmpreport: " + Name + ": ";
    if (File.size() < HEADER_BYTES) {
        return Start + "shorter than the two headers: " + std::to_string(File.size()) + " of 54 bytes\n";
    }
    if (File[0] != 'B' || File[1] != 'M') return Start + "not a bitmap: bfType is ";  // the hex is the report's own
    const std::uint32_t BitCount = U16At(File, 28);
    const std::uint32_t InfoSize = U32At(File, 14);
    if (InfoSize < 40) return Start + "not shown: an info header of " + std::to_string(InfoSize) + " bytes";
    if (BitCount != 24) return Start + "not shown: " + std::to_string(BitCount) + (BitCount == 1 ? " bit" : " bits");
    if (U32At(File, 30) != 0) return Start + "not shown: compressed";
    return "";
}

// Blocks as head prints several files: a title line each, a blank line between them.
std::string Headed(const std::vector<std::pair<std::string, std::vector<std::string>>>& Blocks) {
    std::string Text;
    for (const auto& [Title, Lines] : Blocks) {
        // Text is still empty only for the first block, so the blank line goes between blocks and
        // not before them. Blocks a with line x and b with line y give "==> a <==\nx\n\n==> b
        // <==\ny\n".
        Text += (Text.empty() ? "==> " : "\n==> ") + Title + " <==\n" + Joined(Lines);
    }
    return Text;
}

// The child runs in the scratch folder, so these names must not depend on the test's own working
// folder. The list may be empty; the callers then go on with the fixtures alone.
std::vector<std::string> BmpsuiteGoodFolder() {
    std::vector<std::string> Names;
    // Absolute, as on Windows a path without a drive would name one on the program's drive, not the suite's.
    for (const fs::path& File : FilesUnder(fs::absolute(BMPSUITE_DIR) / "g", ".bmp")) Names.push_back(Utf8Of(File));
    return Names;
}

#ifndef _WIN32
// A pseudo-terminal: the program's side and the test's. As standard input it stays open until the program has
// ended: one whose other side is closed is no terminal.
class TTerminal {
public:
    // The other side can be opened only after grantpt and unlockpt have succeeded. O_NOCTTY keeps
    // the terminal from becoming the test's controlling terminal, and O_CLOEXEC keeps stray copies
    // of both descriptors out of started programs.
    TTerminal() {
        FTest = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FTest < 0 || ::grantpt(FTest) != 0 || ::unlockpt(FTest) != 0) throw std::runtime_error("no pseudo-terminal");
        FProgram = ::open(::ptsname(FTest), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FProgram < 0) throw std::runtime_error("cannot open the pseudo-terminal's other side");
    }
    // A value of -1 marks a side that is not open, among them the program's side once
    // WrittenByTheProgram has closed it.
    ~TTerminal() {
        for (const int Fd : {FProgram, FTest}) {
            if (Fd >= 0) ::close(Fd);
        }
    }
    // The object owns both descriptors; a copy would close them a second time.
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    // The descriptor stays owned by this object, and is -1 after WrittenByTheProgram.
    int Program() const { return FProgram; }
    // Lends the descriptor only, so this object must stay alive while the child is being started
    // and used.
    void AddTo(TChildStreams& Streams) const { Streams.InputFd = FProgram; }
    // An end of file, so a program that waits on the terminal ends instead of hanging the test.
    void TypeEndOfFile() const { static_cast<void>(::write(FTest, "\x04", 1)); }

    // What the program wrote, once it has ended; the terminal turns each line feed into CR LF.
    std::string WrittenByTheProgram() {
        ::close(std::exchange(FProgram, -1));
        // Our own copy of the program's side had to be closed first: while it stayed open, the
        // read below would wait for more output instead of failing. The exchange also leaves -1
        // behind, so the destructor does not close that number again.
        std::string Text;
        char Buffer[512];
        ssize_t Count = 0;
        // Once the program's side is closed and drained, the read fails with EIO.
        while ((Count = ::read(FTest, Buffer, sizeof Buffer)) > 0) Text.append(Buffer, static_cast<std::size_t>(Count));
        return Text;
    }

private:
    // The side the test types into and reads from.
    int FTest = -1;
    // The side handed to the program as its input, output or error stream.
    int FProgram = -1;
};
#else
// The rows that need a terminal are Linux's only: Wine without a display gives no handle with a console mode.
class TTerminal {
public:
    // Lets Run compile unchanged on Windows. The row that asks for a terminal is marked Linux only
    // and is skipped before it gets here.
    [[noreturn]] void AddTo(TChildStreams&) const { throw std::logic_error("no console to give the program"); }
    void TypeEndOfFile() const {}
};
#endif

class TReportTest : public testing::Test {
protected:
    void SetUp() override {
        for (const TFixture& Fixture : Fixtures()) WriteBytes(Work.File(Fixture.Name), Fixture.Bytes);
        WriteBytes(Work.File("huge.bmp"), HugeClaim());
        // For --check: a sound file this viewer does not show (a 12-byte OS/2 header), and one with a warning only.
        TBytes Os2 = {'B', 'M', 74, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 4, 0, 4, 0, 1, 0, 24, 0};
        Os2.resize(74, 0x33);  // 4 rows of 4 pixels, 12 bytes each
        WriteBytes(Work.File("os2.bmp"), Os2);
        WriteBytes(Work.File("planes.bmp"), BuildBmp({.biWidth = 2, .biHeight = 2, .biPlanes = 2}));
        // For what the report says of a file it cannot show in full: compressed, and cut short in its second row.
        WriteBytes(Work.File("rle.bmp"), BuildBmp({.biWidth = 2, .biHeight = 2, .biCompression = 1}));
        TBytes Truncated = BuildBmp({.biWidth = 3, .biHeight = 4});
        Truncated.resize(70);
        WriteBytes(Work.File("truncated.bmp"), Truncated);
        fs::create_directory(Work.Path() / "folder.bmp");
#ifndef _WIN32
        ASSERT_EQ(::mkfifo(Work.File("fifo").c_str(), 0600), 0);
#endif
    }

    // bmpreport started in the working folder, through Launcher where one is given; Fixture's bytes are its
    // standard input for Pipe and File.
    TRun Run(const std::vector<std::string>& Arguments, const TInput Input = TInput::Nothing,
             const std::string& Fixture = "", const std::string& OutputPath = "",
             const std::vector<std::string>& Launcher = {}) const {
        const TBytes Bytes = Fixture.empty() ? TBytes{} : ReadBytes(Work.File(Fixture));
        // The launcher and its options come first, then the program and its arguments, so the
        // launcher receives the whole command to start.
        std::vector<std::string> Argv = Launcher;
        Argv.push_back(BMPV_BMPREPORT);
        Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
        TChildStreams Streams{.Capture = true, .OutputFile = OutputPath};
        if (Input == TInput::Pipe) Streams.Input = std::string(Bytes.begin(), Bytes.end());
        if (Input == TInput::File) {
            // The input file lies in Captures, not in Work: TStatusTest compares the listing of
            // Work before and after the run and would count it as a file the program wrote.
            Streams.InputFile = Captures.File("in");
            WriteBytes(Streams.InputFile, Bytes);
        }
        // Declared before Program and therefore destroyed after it, which keeps the terminal open
        // for as long as the child object exists.
        std::optional<TTerminal> Terminal;
        if (Input == TInput::Terminal) Terminal.emplace().AddTo(Streams);
        TChild Program(Argv, {}, Work.Path(), Streams);
        if (Terminal) Terminal->TypeEndOfFile();
        const std::optional<int> Status = Program.WaitFor(std::chrono::seconds(60));
        // No status means the time ran out. Throwing fails the test at once, rather than comparing
        // output that may be incomplete.
        if (!Status) throw std::runtime_error(BMPV_BMPREPORT " did not end within 60 s");
        return {*Status, AsLinuxLines(Program.Output()), AsLinuxLines(Program.Errors())};
    }

    std::vector<std::string> Viewer(const std::string& Name) const { return ViewerLines(Work.Path(), Name); }

    std::vector<std::string> FolderContent() const { return NamesIn(Work.Path()); }

    // The program's working folder, holding the fixtures.
    TScratchDir Work;
    // For the test's own files, which must not show up in the program's folder.
    TScratchDir Captures;
};

TEST_F(TReportTest, PrintsTheViewersLinesForEachFileByteForByte) {
    std::vector<std::string> Names = {"good.bmp", "odd top-down.bmp", "B\xC3\xA4lle \xE2\x82\xAC.bmp",
                                      "empty.bmp", "short.bmp", "magic.bmp", "eight.bmp", "folder.bmp",
                                      "missing.bmp", " good.bmp", ""};
    const std::vector<std::string> Suite = BmpsuiteGoodFolder();
    Names.insert(Names.end(), Suite.begin(), Suite.end());

    std::vector<std::pair<std::string, std::vector<std::string>>> Blocks;
    for (const std::string& Name : Names) {
        const std::vector<std::string> Expected = Viewer(Name);
        ASSERT_TRUE(Expected.size() == REPORT_LINE_COUNT || Expected.size() == 1);
        const TRun Alone = Run({Name});
        EXPECT_EQ(Alone.Out, Joined(Expected)) << Name;
        const std::string Why = WhyLine(Work.Path(), Name);
        EXPECT_TRUE(Why.empty() ? Alone.Err.empty() : Alone.Err.starts_with(Why)) << Name << ": " << Alone.Err;
        EXPECT_EQ(std::ranges::count(Alone.Err, '\n'), Why.empty() ? 0 : 1) << Name;
        Blocks.emplace_back(Name, Expected);
    }
    const TRun All = Run(Names);
    EXPECT_EQ(All.Out, Headed(Blocks));
    EXPECT_EQ(All.Status, 1);
    if (Suite.empty()) std::cout << "[ NOTE ] " << BMPSUITE_DIR << " is absent: only our own files were compared\n";
}

// The rows below fill this by position, so the order of the fields is part of the table; a new
// field belongs at the end with a default.
struct TStatusCase {
    // Also becomes the test's name, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char* Label;
    std::vector<std::string> Arguments;
    int Status;
    // The whole of standard error, compared exactly, while OutStart is only a prefix.
    std::string Err;
    // What standard output begins with; empty: it stays empty.
    std::string OutStart = "";
    // How many "==> " title lines the output holds: 0 for a single file, for JSON and for the help
    // text. A file that could not be opened or loaded because of an error adds none.
    std::size_t Blocks = 0;
    TInput Input = TInput::Nothing;
    const char* Fixture = "";
    const char* OutputPath = "";
    // The systems this row runs on; elsewhere it is skipped with the reason given.
    TOnlyOn Only = ANY_SYSTEM;
};

// GoogleTest finds this by argument type and prints the label in place of a dump of the object's
// bytes.
void PrintTo(const TStatusCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

const std::string USAGE = "Usage: bmpreport [--json] FILE...\n";
const std::string EMPTY_INPUT = "bmpreport: standard input: shorter than the two headers: 0 of 54 bytes\n";

class TStatusTest : public TReportTest, public testing::WithParamInterface<TStatusCase> {};

TEST_P(TStatusTest, ExitStatusMessagesAndBlocks) {
    const TStatusCase& Case = GetParam();
    if (!Case.Only.Here()) GTEST_SKIP() << Case.Only.Elsewhere;
    // Taken after the fixtures are written and before the run, so any difference afterwards comes
    // from the run.
    const std::vector<std::string> Before = FolderContent();
    const TRun Result = Run(Case.Arguments, Case.Input, Case.Fixture, Case.OutputPath);
    EXPECT_EQ(Result.Status, Case.Status);
    EXPECT_EQ(Result.Err, Case.Err);
    if (Case.OutStart.empty()) {
        EXPECT_EQ(Result.Out, "");
    } else {
        EXPECT_TRUE(Result.Out.starts_with(Case.OutStart)) << Result.Out.substr(0, 200);
    }
    // The first title has no line feed before it and needs its own check; the later ones are found
    // by the line feed in front of them. With two files this gives 1 + 1 = 2. Asking for the start
    // of a line keeps "==> " inside a line from being counted.
    std::size_t Blocks = Result.Out.starts_with("==> ") ? 1 : 0;
    for (std::size_t At = Result.Out.find("\n==> "); At != std::string::npos; At = Result.Out.find("\n==> ", At + 1)) {
        ++Blocks;
    }
    EXPECT_EQ(Blocks, Case.Blocks);
    EXPECT_EQ(FolderContent(), Before) << "the report writes no file";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TStatusTest,
    testing::Values(
        TStatusCase{"Good", {"good.bmp"}, 0, "", "BITMAPFILEHEADER\n"},
        TStatusCase{"SeveralGood", {"good.bmp", "odd top-down.bmp"}, 0, "", "==> good.bmp <==\n", 2},
        TStatusCase{"Missing", {"missing.bmp"}, 1, "", "*** File:missing.bmp not found ...\n"},
        TStatusCase{"Folder", {"folder.bmp"}, 1, "", "*** File:folder.bmp not found ...\n"},
        TStatusCase{"TooShort", {"short.bmp"}, 1,
                    "bmpreport: short.bmp: shorter than the two headers: 10 of 54 bytes\n", "BITMAPFILEHEADER\n"},
        TStatusCase{"NotABitmap", {"magic.bmp"}, 1,
                    "bmpreport: magic.bmp: not a bitmap: bfType is 5858, not 4D42 (\"BM\")\n", "BITMAPFILEHEADER\n"},
        TStatusCase{"EightBits", {"eight.bmp"}, 1, "bmpreport: eight.bmp: not shown: 8 bits per pixel, not 24\n",
                    "BITMAPFILEHEADER\n"},
        TStatusCase{"ShortInfoHeader", {"os2.bmp"}, 1,
                    "bmpreport: os2.bmp: not shown: an info header of 12 bytes (biSize), shorter than the 40 read\n",
                    "BITMAPFILEHEADER\n"},
        TStatusCase{"Compressed", {"rle.bmp"}, 1, "bmpreport: rle.bmp: not shown: compressed (biCompression 1)\n",
                    "BITMAPFILEHEADER\n"},
        // A file cut short loads, as the viewer loads it, and says so.
        TStatusCase{"CutShort", {"truncated.bmp"}, 0,
                    "bmpreport: truncated.bmp: cut short: the pixel rows end at byte 99; the file ends at 70: 29 bytes "
                    "and 3 of 4 rows missing\n",
                    "BITMAPFILEHEADER\n"},
        TStatusCase{"MixedEveryFileReported", {"good.bmp", "missing.bmp", "eight.bmp"}, 1,
                    "bmpreport: eight.bmp: not shown: 8 bits per pixel, not 24\n", "==> good.bmp <==\n", 3},
        TStatusCase{"JsonSaysWhyToo", {"--json", "eight.bmp", "good.bmp", "truncated.bmp"}, 1,
                    "bmpreport: eight.bmp: not shown: 8 bits per pixel, not 24\n"
                    "bmpreport: truncated.bmp: cut short: the pixel rows end at byte 99; the file ends at 70: 29 bytes "
                    "and 3 of 4 rows missing\n",
                    "[\n"},
        TStatusCase{"UnopenableBetweenGoodOnes", {"good.bmp", "fifo", "good.bmp"}, 1,
                    "bmpreport: Unable to open file \"fifo\": not a regular file\n", "==> good.bmp <==\n", 2,
                    TInput::Nothing, "", "",
                    LINUX_FIFO},
        TStatusCase{"ClaimTooLarge", {"huge.bmp", "good.bmp"}, 1, "bmpreport: Range check error\n",
                    "==> good.bmp <==\n", 1},
        TStatusCase{"JsonGood", {"good.bmp", "--json"}, 0, "", "[\n"},
        TStatusCase{"JsonMixed", {"--json", "good.bmp", "missing.bmp", "fifo"}, 1,
                    "bmpreport: Unable to open file \"fifo\": not a regular file\n", "[\n", 0, TInput::Nothing, "", "",
                    LINUX_FIFO},
        TStatusCase{"DoubleDashEndsOptions", {"--", "--json"}, 0, "", "BITMAPFILEHEADER\n"},
        TStatusCase{"NoFile", {}, 2, "bmpreport: no file given. " + USAGE},
        TStatusCase{"OnlyOptions", {"--json", "--"}, 2, "bmpreport: no file given. " + USAGE},
        TStatusCase{"UnknownLongOption", {"--jsn", "good.bmp"}, 2, "bmpreport: unrecognized option '--jsn'. " + USAGE},
        TStatusCase{"UnknownShortOption", {"good.bmp", "-j"}, 2, "bmpreport: unrecognized option '-j'. " + USAGE},
        TStatusCase{"Help", {"--help", "--bogus"}, 0, "", USAGE + "Print the header fields"},
        TStatusCase{"ShortHelp", {"good.bmp", "-h"}, 0, "", USAGE + "Print the header fields"},
        TStatusCase{"Version", {"--version", "missing.bmp"}, 0, "", "bmpreport (bmpviewer) " BMPV_VERSION "\n"},
        TStatusCase{"StandardInputPipe", {"-"}, 0, "", "BITMAPFILEHEADER\n", 0, TInput::Pipe, "good.bmp"},
        TStatusCase{"StandardInputFile", {"-"}, 0, "", "BITMAPFILEHEADER\n", 0, TInput::File, "good.bmp"},
        TStatusCase{"StandardInputRejected", {"-"}, 1,
                    "bmpreport: standard input: not shown: 8 bits per pixel, not 24\n", "BITMAPFILEHEADER\n", 0,
                    TInput::Pipe, "eight.bmp"},
        TStatusCase{"StandardInputEmpty", {"-"}, 1, EMPTY_INPUT, "BITMAPFILEHEADER\n", 0, TInput::Pipe, "empty.bmp"},
        // The null device is empty input, not a terminal.
        TStatusCase{"StandardInputNullDevice", {"-"}, 1, EMPTY_INPUT, "BITMAPFILEHEADER\n"},
        TStatusCase{"StandardInputTwiceSecondIsEmpty", {"-", "-"}, 1, EMPTY_INPUT, "==> standard input <==\n", 2,
                    TInput::Pipe, "good.bmp"},
        TStatusCase{"StandardInputTerminalRefused", {"-", "good.bmp"}, 1,
                    "bmpreport: Unable to open file \"-\": standard input is a terminal\n", "==> good.bmp <==\n", 1,
                    TInput::Terminal, "", "",
                    LinuxOnly("the test has no console to give the program on Windows: one Wine makes without a "
                              "display reports no console mode")},
        TStatusCase{"OutputLost", {"good.bmp"}, 1, "bmpreport: Stream write error\n", "", 0, TInput::Nothing, "",
                    "/dev/full", LinuxOnly("Windows has no device like /dev/full that refuses every write")},
        // --check: nothing for a sound file, a line per finding, 1 for an error or a warning, notes alone 0.
        TStatusCase{"CheckGood", {"--check", "good.bmp"}, 0, ""},
        TStatusCase{"CheckVerbose", {"good.bmp", "--verbose", "--check"}, 0, "", "good.bmp: ok\n"},
        TStatusCase{"CheckNoteOnly", {"--check", "os2.bmp"}, 0, "", "os2.bmp: note not-shown: "},
        TStatusCase{"CheckWarning", {"--check", "planes.bmp"}, 1, "",
                    "planes.bmp: warning planes: biPlanes is 2, not 1\n"},
        TStatusCase{"CheckWarningAndError", {"--check", "odd top-down.bmp"}, 1, "",
                    "odd top-down.bmp: warning reserved: bfReserved is 4294967295, not 0\n"
                    "odd top-down.bmp: error pixel-offset: bfOffBits is 54, inside the colour table of 7 entries, "
                    "which ends at 82\n"},
        TStatusCase{"CheckError", {"--check", "magic.bmp", "good.bmp"}, 1, "", "magic.bmp: error not-a-bitmap: "},
        TStatusCase{"CheckMissing", {"--check", "missing.bmp", "good.bmp"}, 1,
                    "bmpreport: Unable to open file \"missing.bmp\": No such file or directory\n"},
        TStatusCase{"CheckUnopenable", {"--check", "fifo"}, 1,
                    "bmpreport: Unable to open file \"fifo\": not a regular file\n", "", 0, TInput::Nothing, "", "",
                    LINUX_FIFO},
        TStatusCase{"CheckStandardInput", {"--check", "-"}, 1, "", "standard input: error not-a-bitmap: ", 0,
                    TInput::Pipe, "magic.bmp"},
        TStatusCase{"CheckStandardInputFile", {"--check", "--verbose", "-"}, 0, "", "standard input: ok\n", 0,
                    TInput::File, "good.bmp"},
        TStatusCase{"CheckStandardInputEmpty", {"--check", "-"}, 1, "", "standard input: error not-a-bitmap: ", 0,
                    TInput::Pipe, "empty.bmp"},
        TStatusCase{"CheckJson", {"--check", "--json", "good.bmp", "missing.bmp"}, 1,
                    "bmpreport: Unable to open file \"missing.bmp\": No such file or directory\n", "[\n"},
        TStatusCase{"VerboseWithoutCheck", {"--verbose", "good.bmp"}, 2,
                    "bmpreport: --verbose needs --check. " + USAGE}),
    [](const testing::TestParamInfo<TStatusCase>& Info) { return std::string(Info.param.Label); });

// The findings of --check --json by file name: each an array of IDs in order, or the error where it was unreadable.
std::map<std::string, std::vector<std::string>> CheckedIds(const std::string& Out) {
    std::map<std::string, std::vector<std::string>> Ids;
    for (const TJson& File : TJson::parse(Out)) {
        std::vector<std::string>& Of = Ids[File.at("name").get<std::string>()];
        if (File.contains("error")) Of.push_back("error: " + File.at("error").get<std::string>());
        for (const TJson& Found : File.value("findings", TJson::array())) {
            EXPECT_EQ(Found.size(), 3u);
            Of.push_back(Found.at("level").get<std::string>() + " " + Found.at("id").get<std::string>());
            EXPECT_FALSE(Found.at("text").get<std::string>().empty());
        }
    }
    return Ids;
}

TEST_F(TReportTest, CheckJsonHasEveryFileAndItsFindingsInOrder) {
    WriteBytes(Work.File("cut.bmp"), BuildBmp({.bfSize = 0x7FFF, .biWidth = 4, .biHeight = 3, .biPlanes = 2}));
    const TRun Result =
        Run({"--check", "--json", "good.bmp", "cut.bmp", "-", "missing.bmp"}, TInput::Pipe, "magic.bmp");
    EXPECT_EQ(Result.Status, 1);
    const std::map<std::string, std::vector<std::string>> Expected = {
        {"good.bmp", {}},
        {"cut.bmp", {"warning file-size", "warning planes"}},
        {"-", {"error not-a-bitmap"}},
        {"missing.bmp", {"error: Unable to open file \"missing.bmp\": No such file or directory"}}};
    EXPECT_EQ(CheckedIds(Result.Out), Expected);
    const TJson Array = TJson::parse(Result.Out);
    ASSERT_EQ(Array.size(), 4u);
    EXPECT_EQ(Array[0], TJson::parse(R"({"name": "good.bmp", "findings": []})"));
    EXPECT_EQ(Array[1]["findings"][0]["text"], "declared 32767 bytes; the file has 90");
}

// The suite's own descriptions, file by file: what each questionable and bad file is, as the finding that names it,
// beside the note a file this viewer does not show gets. A questionable file whose trait is legal (an OS/2 or
// Windows CE variant, a delta-coded RLE, unused bits, an embedded profile) has no finding beyond that note.
const std::map<std::string, std::vector<std::string>> SUITE_FINDINGS = {
    {"b/badbitcount.bmp", {"error bit-count"}},
    {"b/badbitssize.bmp", {"warning image-size", "note not-shown"}},
    {"b/baddens1.bmp", {"warning resolution", "note not-shown"}},
    {"b/baddens2.bmp", {"warning resolution", "note not-shown"}},
    {"b/badfilesize.bmp", {"warning file-size", "note not-shown"}},
    {"b/badheadersize.bmp", {"error header-size"}},
    {"b/badpalettesize.bmp", {"warning colour-table", "note not-shown"}},
    {"b/badplanes.bmp", {"warning planes", "note not-shown"}},
    {"b/badrle.bmp", {"error compression"}},
    {"b/badrle4.bmp", {"error compression"}},
    {"b/badrle4bis.bmp", {"error compression"}},
    {"b/badrle4ter.bmp", {"error compression"}},
    {"b/badrlebis.bmp", {"error compression"}},
    {"b/badrleter.bmp", {"error compression"}},
    {"b/badwidth.bmp", {"error dimensions"}},
    {"b/pal8badindex.bmp", {"warning colour-table", "note not-shown"}},
    {"b/reallybig.bmp", {"warning file-size", "warning image-size", "error truncated"}},
    {"b/rgb16-880.bmp", {"error compression"}},
    {"b/rletopdown.bmp", {"error compression"}},
    {"b/shortfile.bmp", {"warning file-size", "error truncated"}},
    {"q/pal1huffmsb.bmp", {"warning file-size", "note not-shown"}},
    {"q/pal1p1.bmp", {"note not-shown"}},
    {"q/pal2.bmp", {"note not-shown"}},
    {"q/pal2color.bmp", {"note not-shown"}},
    {"q/pal4rlecut.bmp", {"note not-shown"}},
    {"q/pal4rletrns.bmp", {"note not-shown"}},
    {"q/pal8offs.bmp", {"note not-shown"}},
    {"q/pal8os2-hs.bmp", {"warning file-size", "warning reserved", "note not-shown"}},
    {"q/pal8os2-sz.bmp", {"warning file-size", "note not-shown"}},
    {"q/pal8os2sp.bmp", {"warning colour-table", "note not-shown"}},
    {"q/pal8os2v2-16.bmp", {"note not-shown"}},
    {"q/pal8os2v2-40sz.bmp", {"warning file-size", "note not-shown"}},
    {"q/pal8os2v2-sz.bmp", {"warning file-size", "note not-shown"}},
    {"q/pal8os2v2.bmp", {"note not-shown"}},
    {"q/pal8oversizepal.bmp", {"warning colour-table", "note not-shown"}},
    {"q/pal8rlecut.bmp", {"note not-shown"}},
    {"q/pal8rletrns.bmp", {"note not-shown"}},
    {"q/rgb16-231.bmp", {"note not-shown"}},
    {"q/rgb16-3103.bmp", {"note not-shown"}},
    {"q/rgb16faketrns.bmp", {"note not-shown"}},
    {"q/rgb24jpeg.bmp", {"note not-shown"}},
    {"q/rgb24largepal.bmp", {"warning colour-table"}},
    {"q/rgb24lprof.bmp", {}},
    {"q/rgb24png.bmp", {"note not-shown"}},
    {"q/rgb24prof.bmp", {}},
    {"q/rgb24prof2.bmp", {}},
    {"q/rgb24rle24.bmp", {"warning file-size", "note not-shown"}},
    {"q/rgb32-111110.bmp", {"note not-shown"}},
    {"q/rgb32-7187.bmp", {"note not-shown"}},
    {"q/rgb32-xbgr.bmp", {"note not-shown"}},
    {"q/rgb32fakealpha.bmp", {"note not-shown"}},
    {"q/rgb32h52.bmp", {"note not-shown"}},
    {"q/rgba16-1924.bmp", {"note not-shown"}},
    {"q/rgba16-4444.bmp", {"note not-shown"}},
    {"q/rgba16-5551.bmp", {"note not-shown"}},
    {"q/rgba32-1.bmp", {"note not-shown"}},
    {"q/rgba32-1010102.bmp", {"note not-shown"}},
    {"q/rgba32-2.bmp", {"note not-shown"}},
    {"q/rgba32-61754.bmp", {"note not-shown"}},
    {"q/rgba32-81284.bmp", {"note not-shown"}},
    {"q/rgba32abf.bmp", {"note not-shown"}},
    {"q/rgba32h56.bmp", {"note not-shown"}},
    {"q/rgba64.bmp", {"note not-shown"}},
    {"x/ba-bm.bmp", {"error not-a-bitmap"}},
};

TEST_F(TReportTest, CheckJudgesTheSuiteByItsOwnDescriptions) {
    const fs::path Suite = fs::absolute(BMPSUITE_DIR);
    if (!fs::is_directory(Suite)) GTEST_SKIP() << BMPSUITE_DIR << " is absent";
    std::vector<std::string> Names;
    for (const char* Folder : {"g", "q", "b", "x"}) {
        for (const fs::path& File : FilesUnder(Suite / Folder, ".bmp")) Names.push_back(Utf8Of(File));
    }
    std::vector<std::string> Arguments = {"--check", "--json"};
    Arguments.insert(Arguments.end(), Names.begin(), Names.end());
    const TRun Result = Run(Arguments);
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Err, "");
    std::map<std::string, int> Levels;
    for (const auto& [Name, Ids] : CheckedIds(Result.Out)) {
        const std::string Relative = fs::relative(PathOf(Name), Suite).generic_string();
        // Each file counted once, by its gravest finding.
        std::string Gravest = "clean";
        for (const char* Level : {"note", "warning", "error"}) {
            if (std::ranges::any_of(Ids, [&](const std::string& Id) { return Id.starts_with(Level); })) Gravest = Level;
        }
        ++Levels[Relative.substr(0, 1) + " " + Gravest];
        if (Relative.starts_with("g/")) {
            for (const std::string& Id : Ids) EXPECT_TRUE(Id.starts_with("note ")) << Relative << ": " << Id;
            continue;
        }
        const auto Described = SUITE_FINDINGS.find(Relative);
        if (Described == SUITE_FINDINGS.end()) {
            ADD_FAILURE() << Relative << " is not in the table of the suite's descriptions";
            continue;
        }
        EXPECT_EQ(Ids, Described->second) << Relative;
    }
    for (const auto& [Level, Count] : Levels) std::cout << "[ SUITE ] " << Level << ": " << Count << " files\n";
}

// The same bytes must give the same report whether they come by name, through a pipe or from a
// redirected file. Short and empty input are included because they end inside the headers.
TEST_F(TReportTest, StandardInputIsReportedAsTheFileItHolds) {
    EXPECT_EQ(Run({"-"}, TInput::Pipe, "odd top-down.bmp").Out, Joined(Viewer("odd top-down.bmp")));
    EXPECT_EQ(Run({"-"}, TInput::File, "odd top-down.bmp").Out, Joined(Viewer("odd top-down.bmp")));
    EXPECT_EQ(Run({"-"}, TInput::Pipe, "short.bmp").Out, Joined(Viewer("short.bmp")));
    EXPECT_EQ(Run({"-"}, TInput::Pipe, "empty.bmp").Out, Joined(Viewer("empty.bmp")));
    // The first "-" reads the pipe to its end, so the second is reported as a file of zero bytes.
    // Both carry the title "standard input" instead of the dash.
    EXPECT_EQ(Run({"good.bmp", "-", "-"}, TInput::Pipe, "eight.bmp").Out,
              Headed({{"good.bmp", Viewer("good.bmp")},
                      {"standard input", Viewer("eight.bmp")},
                      {"standard input", ReportOfBytes({})}}));
}

// The header fields by name, read straight from the file's bytes: offset, width in bytes, signed.
struct TFieldAt {
    const char* Name;
    // Counted from the start of the file, not of the header the field belongs to.
    std::size_t Offset;
    int Bytes;
    bool Signed;
};

// Listed in the order the JSON keys must appear, as ExpectFieldsOf builds its key list from it.
// The fields leave no gap: each offset is the previous one plus its width, from 0 + 2 = 2 up to 50
// + 4 = 54, the length FieldOf requires.
const std::vector<TFieldAt>& HeaderFieldsAt() {
    static const std::vector<TFieldAt> FIELDS = {
        {"bfType", 0, 2, false},         {"bfSize", 2, 4, false},          {"bfReserved", 6, 4, false},
        {"bfOffBits", 10, 4, false},     {"biSize", 14, 4, false},         {"biWidth", 18, 4, true},
        {"biHeight", 22, 4, true},       {"biPlanes", 26, 2, false},       {"biBitCount", 28, 2, false},
        {"biCompression", 30, 4, false}, {"biSizeImage", 34, 4, false},    {"biXPelsPerMeter", 38, 4, true},
        {"biYPelsPerMeter", 42, 4, true}, {"biClrUsed", 46, 4, false},     {"biClrImportant", 50, 4, false},
    };
    return FIELDS;
}

// A file shorter than its headers leaves a new bitmap's zeros in every field.
std::int64_t FieldOf(const TBytes& File, const TFieldAt& Field) {
    if (File.size() < 54) return 0;
    const std::uint64_t Value = LittleEndianAt(File, Field.Offset, Field.Bytes);
    // Turns the unsigned reading into a two's complement value. The -2835 of the odd top-down
    // fixture is stored as 0xFFFFF4ED, read as 4294964461, and less 4294967296 gives -2835 again.
    // This holds for four-byte fields only, and the signed fields in the table all have that
    // width.
    if (Field.Signed && Value >= 0x80000000u) return static_cast<std::int64_t>(Value) - 0x100000000;
    return static_cast<std::int64_t>(Value);
}

// Returns the keys in document order, which TJson preserves, so comparing the lists checks order
// as well as presence.
std::vector<std::string> KeysOf(const TJson& Object) {
    std::vector<std::string> Keys;
    for (const auto& Item : Object.items()) Keys.push_back(Item.key());
    return Keys;
}

// Takes the object by value because operator[] on a non-const object adds a key that is absent;
// the caller's array stays as it was parsed.
void ExpectFieldsOf(TJson Object, const TBytes& File, const std::string& Label) {
    std::vector<std::string> Keys = {"name", "loaded", "Error_Code", "BM_FileSize"};
    for (const TFieldAt& Field : HeaderFieldsAt()) Keys.push_back(Field.Name);
    // Must come before the lookups below, which rely on each key being there. A failure leaves
    // only this function, and the calling test goes on with the next file.
    ASSERT_EQ(KeysOf(Object), Keys) << Label;
    // The type is checked apart from the value because the library treats 5 and 5.0 as equal, and
    // get would convert a fraction without complaint.
    EXPECT_TRUE(Object["BM_FileSize"].is_number_integer()) << Label;
    // The size is expected for rejected files as well: 10 for short.bmp, 0 for empty.bmp.
    EXPECT_EQ(Object["BM_FileSize"], File.size()) << Label;
    for (const TFieldAt& Field : HeaderFieldsAt()) {
        EXPECT_TRUE(Object[Field.Name].is_number_integer()) << Label << " " << Field.Name;
        EXPECT_EQ(Object[Field.Name].get<std::int64_t>(), FieldOf(File, Field)) << Label << " " << Field.Name;
    }
}

// File arguments with * or ? in their last part: on Windows the program expands them as console programs do there
// (folders match too, case is ignored, the names come in order, the folder stays as written, a pattern that matches
// nothing stays as given); elsewhere the shell has done that, and the program takes each one as a name.
struct TWildcardCase {
    const char* Label;
    std::vector<std::string> Arguments;
    std::vector<std::string> OnWindows;  // the names the program reports there
    bool InWorkFolder = false;           // each argument and name under the working folder's absolute path
};

void PrintTo(const TWildcardCase& Case, std::ostream* Out) { *Out << '"' << Case.Label << '"'; }

class TWildcardTest : public TReportTest, public testing::WithParamInterface<TWildcardCase> {};

TEST_P(TWildcardTest, ExpandedAsTheSystemsConsoleProgramsDo) {
    const TWildcardCase& Case = GetParam();
    const std::string Folder = Case.InWorkFolder ? Utf8Of(Work.Path() / "") : "";
    std::vector<std::string> Arguments;
    for (const std::string& Argument : Case.Arguments) Arguments.push_back(Folder + Argument);
    std::vector<std::string> Names;
    for (const std::string& Name : THIS_SYSTEM == TSystem::Windows ? Case.OnWindows : Case.Arguments) {
        Names.push_back(Folder + Name);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> Blocks;
    for (const std::string& Name : Names) Blocks.emplace_back(Name, Viewer(Name));
    const TRun Result = Run(Arguments);
    EXPECT_EQ(Result.Out, Names.size() == 1 ? Joined(Blocks[0].second) : Headed(Blocks));
    // Standard error may say why a file is not shown in full, never that a pattern it expanded names no file.
    for (const std::string& Argument : Arguments) {
        if (std::find(Names.begin(), Names.end(), Argument) != Names.end()) continue;
        EXPECT_EQ(Result.Err.find(Argument), std::string::npos) << Result.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TWildcardTest,
    testing::Values(TWildcardCase{"Star", {"e*.bmp"}, {"eight.bmp", "empty.bmp"}},
                    TWildcardCase{"QuestionMark", {"?ood.bmp"}, {"good.bmp"}},
                    TWildcardCase{"CaseIgnored", {"*T.BMP"}, {"eight.bmp", "short.bmp"}},
                    TWildcardCase{"NamesBeyondAscii", {"B*", "good.bmp"}, {"B\xC3\xA4lle \xE2\x82\xAC.bmp", "good.bmp"}},
                    TWildcardCase{"FoldersMatchToo", {"fo*"}, {"folder.bmp"}},
                    TWildcardCase{"MatchingNothingStaysAsGiven", {"z*.bmp", "good.bmp"}, {"z*.bmp", "good.bmp"}},
                    TWildcardCase{"OnlyInTheLastPart", {"f*\\good.bmp"}, {"f*\\good.bmp"}},
                    TWildcardCase{"FolderKeptAsWritten", {"e*.bmp"}, {"eight.bmp", "empty.bmp"}, true}),
    [](const testing::TestParamInfo<TWildcardCase>& Info) { return std::string(Info.param.Label); });

TEST_F(TReportTest, JsonHoldsEveryFieldOfEveryFile) {
    std::vector<std::string> Names;
    for (const TFixture& Fixture : Fixtures()) Names.push_back(Fixture.Name);
    const std::vector<std::string> Suite = BmpsuiteGoodFolder();
    Names.insert(Names.end(), Suite.begin(), Suite.end());
    std::vector<std::string> Unusual = {"missing.bmp", "folder.bmp", "huge.bmp", "-"};
    if (LINUX_FIFO.Here()) Unusual.push_back("fifo");
    Names.insert(Names.end(), Unusual.begin(), Unusual.end());
    std::vector<std::string> Arguments = {"--json", "--"};
    Arguments.insert(Arguments.end(), Names.begin(), Names.end());

    const TRun Result = Run(Arguments, TInput::Pipe, "odd top-down.bmp");
    EXPECT_EQ(Result.Status, 1);
    // A line for each file not reported in full, in the order of the files.
    std::vector<std::string> Starts;
    for (const std::string& Name : Names) {
        if (const std::string Why = WhyLine(Work.Path(), Name); !Why.empty()) Starts.push_back(Why);
        if (Name == "huge.bmp") Starts.push_back("bmpreport: Range check error\n");
        if (Name == "fifo") Starts.push_back("bmpreport: Unable to open file \"fifo\": not a regular file\n");
    }
    std::vector<std::string> Lines;
    for (std::size_t At = 0, End = 0; (End = Result.Err.find('\n', At)) != std::string::npos; At = End + 1) {
        Lines.push_back(Result.Err.substr(At, End + 1 - At));
    }
    ASSERT_EQ(Lines.size(), Starts.size()) << Result.Err;
    for (std::size_t Line = 0; Line < Lines.size(); ++Line) {
        EXPECT_TRUE(Lines[Line].starts_with(Starts[Line])) << Lines[Line];
    }
    TJson Array = TJson::parse(Result.Out);
    ASSERT_TRUE(Array.is_array());
    ASSERT_EQ(Array.size(), Names.size());
    for (std::size_t Index = 0; Index < Names.size(); ++Index) {
        TJson& Object = Array[Index];
        const std::string& Name = Names[Index];
        EXPECT_EQ(Object["name"], Name);
        if (Index < Fixtures().size()) {
            const TFixture& Fixture = Fixtures()[Index];
            ExpectFieldsOf(Object, Fixture.Bytes, Name);
            EXPECT_EQ(Object["Error_Code"], Fixture.Code) << Name;
            EXPECT_EQ(Object["loaded"], Fixture.Code == EC_NO_ERRORS) << Name;
        } else if (Index < Fixtures().size() + Suite.size()) {
            ExpectFieldsOf(Object, ReadBytes(Name), Name);
            EXPECT_EQ(Object["loaded"], Object["Error_Code"] == EC_NO_ERRORS) << Name;
        }
    }
    const std::size_t First = Fixtures().size() + Suite.size();
    const TJson Missing = {{"name", "missing.bmp"}, {"loaded", false}, {"Error_Code", EC_FILE_NOT_FOUND}};
    EXPECT_EQ(Array[First], Missing);
    EXPECT_EQ(Array[First + 1]["Error_Code"], EC_FILE_NOT_FOUND) << "a folder is a missing file";
    EXPECT_EQ(Array[First + 2]["error"], "Range check error");
    ExpectFieldsOf(Array[First + 3], FixtureNamed("odd top-down.bmp").Bytes, "standard input");
    EXPECT_EQ(Array[First + 3]["loaded"], true);
    if (LINUX_FIFO.Here()) {
        const TJson Unopenable = {{"name", "fifo"}, {"loaded", false}, {"error", R"(Unable to open file "fifo")"}};
        EXPECT_EQ(Array[First + 4], Unopenable);
    }
}

TEST_F(TReportTest, NamesArePrintedAsGivenAndEscapedInJson) {
    if (THIS_SYSTEM == TSystem::Windows) {
        GTEST_SKIP() << "Windows file names hold no control characters and no bytes that are not UTF-8";
    }
    const std::vector<std::string> Names = {"new\nline.bmp", "tab\tand\x1b[31mescape.bmp", "latin1 \xE4\xFF.bmp"};
    for (const std::string& Name : Names) WriteBytes(Work.File(Name), FixtureNamed("good.bmp").Bytes);

    const TRun Text = Run(Names);
    EXPECT_EQ(Text.Status, 0);
    // Run captures the output without a terminal, so the names must arrive byte for byte, even the
    // one that breaks its title line in two.
    EXPECT_EQ(Text.Out, Headed({{Names[0], Viewer("good.bmp")},
                                {Names[1], Viewer("good.bmp")},
                                {Names[2], Viewer("good.bmp")}}));

    const TRun Json = Run({"--json", Names[0], Names[1], Names[2], "gone\n\xC3.bmp"});
    EXPECT_EQ(Json.Status, 1);
    // Searches the raw output, because parsing would undo the escapes and hide how they were
    // written.
    EXPECT_NE(Json.Out.find(R"("new\nline.bmp")"), std::string::npos) << Json.Out;
    EXPECT_NE(Json.Out.find(R"("tab\tand\u001b[31mescape.bmp")"), std::string::npos) << Json.Out;
    TJson Array = TJson::parse(Json.Out);
    ASSERT_EQ(Array.size(), 4u);
    EXPECT_EQ(Array[0]["name"], Names[0]);
    EXPECT_EQ(Array[1]["name"], Names[1]);
    EXPECT_EQ(Array[2]["name"], "latin1 \xEF\xBF\xBD\xEF\xBF\xBD.bmp") << "each byte that is not UTF-8 becomes U+FFFD";
    EXPECT_EQ(Array[2]["loaded"], true);
    // 0xC3 opens a two-byte sequence, but the dot after it cannot continue one. Only the 0xC3 is
    // replaced and the dot stays.
    EXPECT_EQ(Array[3]["name"], "gone\n\xEF\xBF\xBD.bmp");
}

#ifndef _WIN32
// The most memory a running process has held, in KiB, as the kernel counts it.
std::uint64_t PeakResidentKiB(const pid_t Pid) {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(Status, Line);) {
        // The number follows blanks, which stoull skips, and it stops at the unit behind the
        // digits.
        if (Line.starts_with("VmHWM:")) return std::stoull(Line.substr(6));
    }
    // Also the answer when the process has no readable status. The test asks for more than 0, so a
    // failed reading cannot pass as low memory use.
    return 0;
}

// Writes an endless picture into the program's standard input and checks three things: that it
// stops just past the limit, that it reports a range error without any output, and that its memory
// stays small meanwhile.
TEST_F(TReportTest, StandardInputPastTheLimitIsRefusedAsSoonAsItPassesItAndNotKept) {
    constexpr auto LIMIT = static_cast<std::uint64_t>(TMemoryStream::MAX_SIZE);
    int Fds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(Fds, O_CLOEXEC), 0);
    // The child gets the reading end. The test's own copy is closed right after, as otherwise
    // writes would not fail once the program has gone.
    TChild Program({BMPV_BMPREPORT, "-"}, {}, Work.Path(), {.Capture = true, .InputFd = Fds[0]});
    ::close(Fds[0]);
    // The program's end must show as a failed write here, not end the test.
    const auto PipeSignal = ::signal(SIGPIPE, SIG_IGN);
    // A good picture, then filler, a MiB at a time until the program stops reading.
    TBytes Piece = FixtureNamed("good.bmp").Bytes;
    Piece.resize(std::size_t{1} << 20, 0);
    std::uint64_t Written = 0;
    std::uint64_t PeakBeforeTheLimit = 0;
    // Ends 64 MiB past the limit even if the program never stops reading, so a failure shows in
    // the checks below and not as an endless loop.
    while (Written <= LIMIT + (std::uint64_t{64} << 20)) {
        // Once this piece is in, the program will have been given the limit's bytes less what the pipe holds.
        if (PeakBeforeTheLimit == 0 && Written + Piece.size() > LIMIT) {
            // Read once, just before the write that may cross the limit, while the program is
            // still waiting for input. After its end the kernel would no longer give the figure.
            PeakBeforeTheLimit = PeakResidentKiB(static_cast<pid_t>(Program.Id()));
        }
        // Blocks while the pipe is full, so the loop keeps pace with the reader. A write may also
        // take only part of the piece, which is why Written grows by the returned count.
        const ssize_t Wrote = ::write(Fds[1], Piece.data(), Piece.size());
        if (Wrote <= 0) break;
        Written += static_cast<std::uint64_t>(Wrote);
    }
    ::close(Fds[1]);
    ::signal(SIGPIPE, PipeSignal);
    const std::optional<int> Status = Program.WaitFor(std::chrono::seconds(60));
    EXPECT_EQ(Status, 1) << DescribeStatus(Status);
    EXPECT_EQ(Program.Errors(), "bmpreport: Range check error\n");
    EXPECT_EQ(Program.Output(), "");
    EXPECT_GT(Written, LIMIT);
    // The 2 MiB of slack allow for bytes that were written into the pipe but never read.
    EXPECT_LE(Written, LIMIT + (std::uint64_t{2} << 20)) << "standard input was read on past the limit";
    EXPECT_GT(PeakBeforeTheLimit, 0u);
    // 64 << 10 KiB is 64 MiB, far below the input, so a program that kept what it read would fail
    // here.
    EXPECT_LT(PeakBeforeTheLimit, 64u << 10) << "KiB held after 2 GiB were read";
}

TEST_F(TReportTest, AFileThatCannotBeOpenedIsNamedWithTheSystemsReason) {
    WriteBytes(Work.File("secret.bmp"), FixtureNamed("good.bmp").Bytes);
    fs::permissions(Work.Path() / "secret.bmp", fs::perms::none);
    // Root may open any file: the run drops to nobody, for whom the file is as closed as for its other users.
    const std::vector<std::string> AsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    // An ordinary user is already refused by the empty permissions, even as the owner, and could
    // not use setpriv to change user. So the launcher is used for root only.
    const TRun Result = Run({"good.bmp", "secret.bmp"}, TInput::Nothing, "", "", ::geteuid() == 0 ? AsNobody : std::vector<std::string>{});
    EXPECT_EQ(Result.Status, 1);
    EXPECT_EQ(Result.Err, "bmpreport: Unable to open file \"secret.bmp\": Permission denied\n");
    // The title line is expected although only one block is printed, since two files were named.
    EXPECT_EQ(Result.Out, Headed({{"good.bmp", Viewer("good.bmp")}})) << "the other file is still reported";
}

// A name as a terminal must show it, beside the name: C0, DEL and C1 controls and bytes that are not UTF-8 as
// escapes, the backslash doubled, everything else as it is.
struct TShownName {
    const char* Label;
    std::string Name;
    std::string Shown;
};

// Prints the label alone, which keeps the raw control bytes of Name out of the test's own
// messages.
void PrintTo(const TShownName& Case, std::ostream* Out) { *Out << Case.Label; }

// Bytes without a short escape are written as three octal digits: 0x1B becomes \033 and 0xE4
// becomes \344. A C1 control is escaped byte by byte, so C2 9B gives \302\233, while the printable
// C2 A0 stays. The literal "\x9B" "2J" is split because the hex escape would otherwise take the 2
// as a further digit.
const TShownName SHOWN_NAMES[] = {
    {"EscapeSequence", "tab\tand\x1b[31mred.bmp", "tab\\tand\\033[31mred.bmp"},
    {"LineEnds", "new\nline\r.bmp", "new\\nline\\r.bmp"},
    {"BellBackspaceFormFeedVerticalTab", "\a\b\f\v.bmp", "\\a\\b\\f\\v.bmp"},
    {"DeleteAndUnitSeparator", "del\x7f\x1f.bmp", "del\\177\\037.bmp"},
    {"ControlSequenceIntroducerInUtf8", "c1 \xC2\x9B" "2J.bmp", "c1 \\302\\2332J.bmp"},
    {"Backslash", "back\\slash.bmp", "back\\\\slash.bmp"},
    {"Latin1Bytes", "latin1 \xE4\xFF.bmp", "latin1 \\344\\377.bmp"},
    {"OverlongSlash", "over\xC0\xAFlong.bmp", "over\\300\\257long.bmp"},
    {"Surrogate", "sur\xED\xA0\x80.bmp", "sur\\355\\240\\200.bmp"},
    {"PastTheLastCodePoint", "big\xF4\x90\x80\x80.bmp", "big\\364\\220\\200\\200.bmp"},
    {"CutSequenceAtTheEnd", "cut \xE2\x82", "cut \\342\\202"},
    {"PrintableUtf8StaysAsItIs", "B\xC3\xA4lle \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0.bmp",
     "B\xC3\xA4lle \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0.bmp"},
};

// Applies the terminal's line feed conversion to an expected text, so "a\n" becomes "a\r\n". A
// carriage return in a name is no concern here, as it has already been escaped.
std::string AsATerminalShowsIt(const std::string& Text) {
    std::string Lines;
    for (const char Char : Text) Lines += Char == '\n' ? std::string("\r\n") : std::string(1, Char);
    return Lines;
}

class TTerminalNameTest : public TReportTest, public testing::WithParamInterface<TShownName> {};

TEST_P(TTerminalNameTest, ControlCharactersInNamesAreEscapedOnATerminalOnly) {
    const TShownName& Case = GetParam();
    WriteBytes(Work.File(Case.Name), FixtureNamed("good.bmp").Bytes);
    // Never created. With the FIFO below, each name is thus tried in a title line, in a not-found
    // line and in an error message.
    const std::string Missing = Case.Name + " gone";
    const std::string Fifo = Case.Name + " fifo";
    ASSERT_EQ(::mkfifo(Work.File(Fifo).c_str(), 0600), 0);
    const std::vector<std::string> Arguments = {Case.Name, Missing, Fifo};

    // Two terminals, so that what went to standard output and to standard error can be read apart.
    TTerminal Output;
    TTerminal Errors;
    TChild Program({BMPV_BMPREPORT, Case.Name, Missing, Fifo}, {}, Work.Path(),
                   {.OutputFd = Output.Program(), .ErrorFd = Errors.Program()});
    EXPECT_EQ(Program.WaitFor(std::chrono::seconds(60)), 1);
    const std::string Gone = Case.Shown + " gone";
    // The viewer's lines are looked up by the real name, while the title and the not-found line
    // must show the escaped one.
    EXPECT_EQ(Output.WrittenByTheProgram(),
              AsATerminalShowsIt(Headed({{Case.Shown, Viewer(Case.Name)}, {Gone, {NotFoundLine(Gone)}}})));
    EXPECT_EQ(Errors.WrittenByTheProgram(),
              AsATerminalShowsIt("bmpreport: Unable to open file \"" + Case.Shown + " fifo\": not a regular file\n"));

    // Elsewhere the name is the name.
    const TRun Piped = Run(Arguments);
    EXPECT_EQ(Piped.Out, Headed({{Case.Name, Viewer(Case.Name)}, {Missing, {NotFoundLine(Missing)}}}));
    EXPECT_EQ(Piped.Err, "bmpreport: Unable to open file \"" + Fifo + "\": not a regular file\n");
}

// Uses the labels as test names, since the file names hold characters GoogleTest does not accept
// there.
INSTANTIATE_TEST_SUITE_P(Names, TTerminalNameTest, testing::ValuesIn(SHOWN_NAMES),
                         [](const testing::TestParamInfo<TShownName>& Info) { return std::string(Info.param.Label); });
#endif

}  // namespace
