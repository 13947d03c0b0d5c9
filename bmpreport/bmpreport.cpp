// bmpreport FILE...: the viewer's header report of each file, as text or as one JSON array.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bmpcheck.h"
#include "commandline.h"
#include "console.h"
#include "errors.h"
#include "formtext.h"
#include "options.h"
#include "report.h"
#include "rgraphics.h"
#include "sysutils.h"
#include "terminaltext.h"

namespace {

constexpr std::string_view PROGRAM = "bmpreport";
constexpr std::string_view STANDARD_INPUT = "-";
constexpr int EXIT_ALL_LOADED = 0;
// A file missing, rejected or unreadable, a check's error or warning, or the output lost.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr std::string_view USAGE = "Usage: bmpreport [--json] FILE...";
constexpr std::string_view HELP_TEXT =
    "Print the header fields of uncompressed 24-bit BMP files as the bmpviewer report lists them.\n"
    "\n"
    "      --check    check each file against the BMP format instead: a line per finding,\n"
    "                 NAME: LEVEL ID: text, where LEVEL is error, warning or note\n"
    "      --json     print one JSON array with an object per file instead of the lines\n"
    "      --verbose  with --check, print NAME: ok for a file with no finding\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "With more than one FILE, each report is headed by ==> FILE <==, as head does.\n"
    "A FILE of - reads standard input; -- ends the options.\n"
    "On a terminal, control characters in names are shown as escapes such as \\n and \\033.\n"
    "A file that cannot be reported in full gets a line on standard error that says why.\n"
    "\n"
    "Error_Code: 0 loaded; 1 no such file (or a folder); 2 shorter than the two headers (54 bytes);\n"
    "3 not a bitmap (bfType is not BM); 4 not an uncompressed 24-bit bitmap.\n"
    "\n"
    "Exit status: 0 if every file loaded, 1 if any was missing, rejected or could not be read,\n"
    "2 for a usage error. With --check: 0 if no file has an error or a warning, 1 if one has or\n"
    "could not be read, 2 for a usage error. man bmpreport lists the check's IDs.\n";

using Console::IsATerminal;
using Console::TStandardStream;

// A name as this run prints it: byte for byte, unless the output is a terminal.
std::string Shown(const std::string& Name, const TStandardStream Stream) {
    const TBackslash Backslash = Console::BackslashPartsFolders() ? TBackslash::AsItIs : TBackslash::Doubled;
    return IsATerminal(Stream) ? ForTerminal(Name, Backslash) : Name;
}

// Reads standard input to its end for the model, which keeps only the headers: a BMP file cannot be typed in, and
// waiting for one on a terminal would only look like a hang.
TBitmap::TStreamRead StandardInput() {
    if (IsATerminal(TStandardStream::Input)) {
        throw EFOpenError(std::string(STANDARD_INPUT), "standard input is a terminal");
    }
    Console::ReadInputAsBytes();
    return [](const std::span<std::uint8_t> Room) {
        const std::size_t Got = std::fread(Room.data(), 1, Room.size(), stdin);
        if (Got == 0 && std::ferror(stdin)) throw EReadError();
        return Got;
    };
}

bool LoadHeadersFromStandardInput(TBitmap& Bitmap) { return Bitmap.LoadHeadersFromStream(StandardInput()); }

// All of standard input, for a check that may need any of its bytes; no more than a file the load takes.
std::vector<std::uint8_t> StandardInputBytes() {
    const TBitmap::TStreamRead Read = StandardInput();
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    std::vector<std::uint8_t> Bytes;
    for (std::size_t Got = 1; Got > 0;) {
        const std::size_t Had = Bytes.size();
        if (Had > static_cast<std::size_t>(TMemoryStream::MAX_SIZE)) throw ERangeError();
        Bytes.resize(Had + PIECE);
        Got = Read(std::span(Bytes).subspan(Had));
        Bytes.resize(Had + Got);
    }
    return Bytes;
}

// Why a name could not be read in full: the runtime's message, and why, where the system or the runtime said so.
struct TFailure {
    std::string Error;
    std::string Reason;
};

template <typename TAttempt>
TFailure Attempted(TAttempt&& Attempt) {
    try {
        Attempt();
    } catch (const std::bad_alloc&) {
        return {EOutOfMemory().what(), ""};
    } catch (const EFOpenError& Error) {
        return {Error.what(), Error.Reason()};
    } catch (const std::exception& Error) {
        return {Error.what(), ""};
    }
    return {};
}

// One name as a new bitmap's load left it, so no file's report depends on the files before it. Only the headers
// are read: the report shows nothing of the pixels.
struct TFileOutcome {
    std::string Name;
    std::unique_ptr<TBitmap> Bitmap = std::make_unique<TBitmap>();
    bool Loaded = false;
    std::string Error;   // the runtime's message when the load raised; the bitmap is then gone
    std::string Reason;  // and why, where the system or the runtime said so

    bool Raised() const { return !Bitmap; }
    bool Missing() const { return Bitmap && !Loaded && Bitmap->Error_Code == EC_FILE_NOT_FOUND; }
};

TFileOutcome Load(const std::string& Name) {
    TFileOutcome Outcome;
    Outcome.Name = Name;
    TFailure Failure = Attempted([&] {
        Outcome.Loaded = Name == STANDARD_INPUT ? LoadHeadersFromStandardInput(*Outcome.Bitmap)
                                                : Outcome.Bitmap->LoadHeadersFromFile(Name);
    });
    Outcome.Error = std::move(Failure.Error);
    Outcome.Reason = std::move(Failure.Reason);
    if (!Outcome.Error.empty()) Outcome.Bitmap.reset();
    return Outcome;
}

// The lines the viewer's list shows after its load handler ran on the name.
std::vector<std::string> ReportLines(const TFileOutcome& Outcome) {
    return Outcome.Missing() ? std::vector<std::string>{NotFoundLine(Shown(Outcome.Name, TStandardStream::Output))}
                             : HeaderReportLines(*Outcome.Bitmap);
}

nlohmann::ordered_json JsonObject(const TFileOutcome& Outcome) {
    nlohmann::ordered_json Object;
    Object["name"] = Outcome.Name;
    Object["loaded"] = Outcome.Loaded;
    if (Outcome.Raised()) {
        Object["error"] = Outcome.Error;
        return Object;
    }
    const TBitmap& Bitmap = *Outcome.Bitmap;
    Object["Error_Code"] = Bitmap.Error_Code;
    // A missing file has no size and no headers of its own to show.
    if (Outcome.Missing()) return Object;
    Object["BM_FileSize"] = Bitmap.BM_FileSize;
    const auto AddFields = [&Object](const auto& Fields, const auto& Header) {
        ForEachHeaderField(Fields, [&](const auto& Field) { Object[std::string(Field.Name)] = Field.In(Header); });
    };
    AddFields(FILE_HEADER_FIELDS, Bitmap.BitmapFileHeader);
    AddFields(INFO_HEADER_FIELDS, Bitmap.BitmapInfoHeader);
    return Object;
}

void Print(const std::string_view Text) { Console::Write(TStandardStream::Output, Text); }

// File names are bytes; one that is not UTF-8 gets U+FFFD in place of each bad sequence.
void PrintJson(const nlohmann::ordered_json& Array) {
    Print(Array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    Print("\n");
}

void Complain(const std::string& Message) {
    // Keeps the complaint in its place among the reports when both go to one terminal.
    std::fflush(stdout);
    const std::string Line = std::string(PROGRAM) + ": " + Shown(Message, TStandardStream::Error) + "\n";
    Console::Write(TStandardStream::Error, Line);
}

// The runtime's message, then why, as the system said it: Unable to open file "x.bmp": Permission denied.
void ComplainOf(const std::string& Error, const std::string& Reason) {
    Complain(Reason.empty() ? Error : Error + ": " + Reason);
}

// Why a file's report is not the whole story: the load refused it or holds only part of its pixels; "" where it
// is the whole story, or where the not-found line or a complaint already says what went wrong.
std::string WhyNotInFull(const TFileOutcome& Outcome) {
    if (Outcome.Raised() || Outcome.Missing()) return "";
    const TBitmap& Bitmap = *Outcome.Bitmap;
    const TBitmapInfoHeader& Info = Bitmap.BitmapInfoHeader;
    const auto Number = [](const auto Value) { return std::to_string(Value); };
    switch (Bitmap.Error_Code) {
        case EC_NO_FILEHEADER:
            return "shorter than the two headers: " + Number(Bitmap.BM_FileSize) + " of " + Number(HEADERS_SIZE) +
                   " bytes";
        case EC_FILE_IS_NOT_A_BITMAP: {
            char Magic[8];
            std::snprintf(Magic, sizeof Magic, "%04X", unsigned{Bitmap.BitmapFileHeader.bfType});
            return "not a bitmap: bfType is " + std::string(Magic) + ", not 4D42 (\"BM\")";
        }
        case EC_COLOR_DEPTH_IS_NOT_24:
            if (Info.biSize < INFO_HEADER_SIZE) {
                return "not shown: an info header of " + Number(Info.biSize) + " bytes (biSize), shorter than the " +
                       Number(INFO_HEADER_SIZE) + " read";
            }
            if (Info.biBitCount != 24) {
                return "not shown: " + Number(Info.biBitCount) + (Info.biBitCount == 1 ? " bit" : " bits") +
                       " per pixel, not 24";
            }
            return "not shown: compressed (biCompression " + Number(Info.biCompression) + ")";
        default:
            break;
    }
    const BmpLayout::TRowsExtent Extent =
        BmpLayout::RowsExtentOf(Bitmap.BitmapFileHeader.bfOffBits, Bitmap.GetWidth(), Bitmap.GetHeight(), 24,
                                Info.biSizeImage);
    const auto FileSize = static_cast<std::uint64_t>(Bitmap.BM_FileSize);
    if (Bitmap.GetWidth() == 0 || Bitmap.GetHeight() == 0 || FileSize >= Extent.PixelsEnd) return "";
    return "cut short: " + CutShortText(Extent, Bitmap.BitmapFileHeader.bfOffBits, FileSize);
}

// One line on standard error for a file the report cannot show in full.
void SayWhy(const TFileOutcome& Outcome) {
    const std::string Why = WhyNotInFull(Outcome);
    if (!Why.empty()) Complain((Outcome.Name == STANDARD_INPUT ? "standard input" : Outcome.Name) + ": " + Why);
}

// Each file's block as head prints it: headed and set apart only when several files were named.
bool ReportAsText(const std::vector<std::string>& Files) {
    bool AllLoaded = true;
    bool AnyPrinted = false;
    for (const std::string& Name : Files) {
        const TFileOutcome Outcome = Load(Name);
        AllLoaded = AllLoaded && Outcome.Loaded;
        if (Outcome.Raised()) {
            ComplainOf(Outcome.Error, Outcome.Reason);
            continue;
        }
        if (Files.size() > 1) {
            Print(AnyPrinted ? "\n==> " : "==> ");
            Print(Name == STANDARD_INPUT ? "standard input" : Shown(Name, TStandardStream::Output));
            Print(" <==\n");
        }
        for (const std::string& Line : ReportLines(Outcome)) {
            Print(Line);
            Print("\n");
        }
        SayWhy(Outcome);
        AnyPrinted = true;
    }
    return AllLoaded;
}

bool ReportAsJson(const std::vector<std::string>& Files) {
    bool AllLoaded = true;
    auto Array = nlohmann::ordered_json::array();
    for (const std::string& Name : Files) {
        const TFileOutcome Outcome = Load(Name);
        AllLoaded = AllLoaded && Outcome.Loaded;
        if (Outcome.Raised()) ComplainOf(Outcome.Error, Outcome.Reason);
        SayWhy(Outcome);
        Array.push_back(JsonObject(Outcome));
    }
    PrintJson(Array);
    return AllLoaded;
}

// What --check found in one name, or why it could not be read.
struct TCheckOutcome {
    std::string Name;
    std::vector<TFinding> Findings;
    TFailure Failure;

    bool Read() const { return Failure.Error.empty(); }
    // Notes say only what this viewer does not show; the file itself is sound.
    bool Sound() const {
        return Read() && std::ranges::all_of(Findings, [](const TFinding& Found) {
            return Found.Level() == TCheckLevel::Note;
        });
    }
};

TCheckOutcome Check(const std::string& Name) {
    TCheckOutcome Outcome;
    Outcome.Name = Name;
    Outcome.Failure = Attempted([&] {
        if (Name == STANDARD_INPUT) {
            const std::vector<std::uint8_t> Bytes = StandardInputBytes();
            TCheckedMemory Memory(Bytes);
            Outcome.Findings = CheckBitmap(Memory);
        } else {
            TCheckedFile File(Name);
            Outcome.Findings = CheckBitmap(File);
        }
    });
    if (!Outcome.Read()) ComplainOf(Outcome.Failure.Error, Outcome.Failure.Reason);
    return Outcome;
}

// One line a finding, NAME: LEVEL ID: text, as compilers print theirs.
bool CheckAsText(const std::vector<std::string>& Files, const bool Verbose) {
    bool AllSound = true;
    for (const std::string& Name : Files) {
        const TCheckOutcome Outcome = Check(Name);
        AllSound = AllSound && Outcome.Sound();
        if (!Outcome.Read()) continue;
        const std::string Title = Name == STANDARD_INPUT ? "standard input" : Shown(Name, TStandardStream::Output);
        for (const TFinding& Found : Outcome.Findings) {
            Print(Title + ": " + std::string(LevelName(Found.Level())) + " " + std::string(Found.Id()) + ": " +
                  Found.Text + "\n");
        }
        if (Outcome.Findings.empty() && Verbose) Print(Title + ": ok\n");
    }
    return AllSound;
}

bool CheckAsJson(const std::vector<std::string>& Files) {
    bool AllSound = true;
    auto Array = nlohmann::ordered_json::array();
    for (const std::string& Name : Files) {
        const TCheckOutcome Outcome = Check(Name);
        AllSound = AllSound && Outcome.Sound();
        nlohmann::ordered_json Object;
        Object["name"] = Name;
        if (!Outcome.Read()) {
            Object["error"] = Outcome.Failure.Reason.empty() ? Outcome.Failure.Error
                                                             : Outcome.Failure.Error + ": " + Outcome.Failure.Reason;
        } else {
            Object["findings"] = nlohmann::ordered_json::array();
            for (const TFinding& Found : Outcome.Findings) {
                Object["findings"].push_back(
                    {{"id", Found.Id()}, {"level", LevelName(Found.Level())}, {"text", Found.Text}});
            }
        }
        Array.push_back(std::move(Object));
    }
    PrintJson(Array);
    return AllSound;
}

// A report that did not reach its reader is no success.
int Finished(const int Status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return Status;
    Complain(EWriteError().what());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char* argv[]) {
    OpenMissingStandardStreams();
    const TOptions Command = ParseOptions(CommandLineArguments(argc, argv), {"--json", "--check", "--verbose"});
    switch (Command.Action) {
        case TOptions::TAction::Usage:
            Complain(Command.Problem + ". " + std::string(USAGE));
            return EXIT_USAGE;
        case TOptions::TAction::Help:
            Print(std::string(USAGE) + "\n" + std::string(HELP_TEXT));
            return Finished(EXIT_SUCCESS);
        case TOptions::TAction::Version:
            Print(std::string(PROGRAM) + " (bmpviewer) " BMPV_VERSION "\n");
            return Finished(EXIT_SUCCESS);
        case TOptions::TAction::Run:
            break;
    }
    if (Command.Operands.empty()) {
        Complain("no file given. " + std::string(USAGE));
        return EXIT_USAGE;
    }
    if (Command.Has("--verbose") && !Command.Has("--check")) {
        Complain("--verbose needs --check. " + std::string(USAGE));
        return EXIT_USAGE;
    }
    const bool Json = Command.Has("--json");
    const std::vector<std::string> Files = Console::ExpandWildcards(Command.Operands);
    const bool Verbose = Command.Has("--verbose");
    const bool AllWell = Command.Has("--check") ? (Json ? CheckAsJson(Files) : CheckAsText(Files, Verbose))
                                                : (Json ? ReportAsJson(Files) : ReportAsText(Files));
    return Finished(AllWell ? EXIT_ALL_LOADED : EXIT_FAILED);
}
