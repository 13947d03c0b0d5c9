// bmpreport FILE...: the viewer's header report of each file, as text or as one JSON array.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors.h"
#include "formtext.h"
#include "report.h"
#include "rgraphics.h"
#include "tmemorystream.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr std::string_view PROGRAM = "bmpreport";
constexpr std::string_view STANDARD_INPUT = "-";
constexpr int EXIT_ALL_LOADED = 0;
constexpr int EXIT_FAILED = 1;  // a file missing, rejected or unreadable, or the output lost
constexpr int EXIT_USAGE = 2;
constexpr std::string_view USAGE = "Usage: bmpreport [--json] FILE...";
constexpr std::string_view HELP_TEXT =
    "Print the header fields of uncompressed 24-bit BMP files as the bmpviewer report lists them.\n"
    "\n"
    "  --json     print one JSON array with an object per file instead of the report lines\n"
    "  --help     display this help and exit\n"
    "  --version  output version information and exit\n"
    "\n"
    "With more than one FILE, each report is headed by ==> FILE <==, as head does.\n"
    "A FILE of - reads standard input; -- ends the options.\n"
    "\n"
    "Exit status: 0 if every file loaded, 1 if any was missing, rejected or could not be read,\n"
    "2 for a usage error.\n";

// A BMP file cannot be typed in; waiting for one on a terminal would only look like a hang.
class EStandardInputIsATerminal : public Exception {
public:
    EStandardInputIsATerminal()
        : Exception(EFOpenError(std::string(STANDARD_INPUT)).what() + std::string(": standard input is a terminal")) {}
};

enum class TAction { Report, Help, Version, Usage };

struct TCommand {
    TAction Action = TAction::Report;
    bool Json = false;
    std::vector<std::string> Files;
    std::string Problem;  // why the command line is unusable
};

// Options may stand anywhere before "--"; the first --help or --version wins over what follows.
TCommand ParseCommand(const std::vector<std::string>& Arguments) {
    TCommand Command;
    bool OptionsEnded = false;
    for (const std::string& Argument : Arguments) {
        if (OptionsEnded || Argument == STANDARD_INPUT || !Argument.starts_with('-')) {
            Command.Files.push_back(Argument);
        } else if (Argument == "--") {
            OptionsEnded = true;
        } else if (Argument == "--json") {
            Command.Json = true;
        } else if (Argument == "--help") {
            Command.Action = TAction::Help;
            return Command;
        } else if (Argument == "--version") {
            Command.Action = TAction::Version;
            return Command;
        } else {
            Command.Action = TAction::Usage;
            Command.Problem = "unrecognized option '" + Argument + "'";
            return Command;
        }
    }
    if (Command.Files.empty()) {
        Command.Action = TAction::Usage;
        Command.Problem = "no file given";
    }
    return Command;
}

bool StandardInputIsATerminal() {
#ifdef _WIN32
    // Every character device passes _isatty, NUL among them; only a console has a console mode.
    DWORD Mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &Mode) != 0;
#else
    return ::isatty(STDIN_FILENO) != 0;
#endif
}

// Whatever standard input still holds, limited like any file the model reads.
TMemoryStream ReadStandardInput() {
    if (StandardInputIsATerminal()) throw EStandardInputIsATerminal();
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    TMemoryStream Content;
    std::vector<char> Chunk(std::size_t{1} << 16);
    while (const std::size_t Got = std::fread(Chunk.data(), 1, Chunk.size(), stdin)) {
        Content.Write(Chunk.data(), static_cast<std::int32_t>(Got));
    }
    if (std::ferror(stdin)) throw EReadError();
    return Content;
}

// One name as a new bitmap's load left it, so no file's report depends on the files before it.
struct TFileOutcome {
    std::string Name;
    std::unique_ptr<TBitmap> Bitmap = std::make_unique<TBitmap>();
    bool Loaded = false;
    std::string Error;  // the runtime's message when the load raised; the bitmap is then gone

    bool Raised() const { return !Bitmap; }
    bool Missing() const { return Bitmap && !Loaded && Bitmap->Error_Code == EC_FILE_NOT_FOUND; }
};

TFileOutcome Load(const std::string& Name) {
    TFileOutcome Outcome;
    Outcome.Name = Name;
    try {
        if (Name == STANDARD_INPUT) {
            const TMemoryStream Content = ReadStandardInput();
            Outcome.Loaded = Outcome.Bitmap->LoadFromMemory(
                {Content.Memory(), static_cast<std::size_t>(Content.GetSize())});
        } else {
            Outcome.Loaded = Outcome.Bitmap->LoadFromFile(Name);
        }
    } catch (const std::bad_alloc&) {
        Outcome.Error = EOutOfMemory().what();
    } catch (const std::exception& Error) {
        Outcome.Error = Error.what();
    }
    if (!Outcome.Error.empty()) Outcome.Bitmap.reset();
    return Outcome;
}

// The lines the viewer's list shows after its load handler ran on the name.
std::vector<std::string> ReportLines(const TFileOutcome& Outcome) {
    return Outcome.Missing() ? std::vector<std::string>{NotFoundLine(Outcome.Name)}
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

void Print(const std::string_view Text) { std::fwrite(Text.data(), 1, Text.size(), stdout); }

void Complain(const std::string_view Message) {
    // Keeps the complaint in its place among the reports when both go to one terminal.
    std::fflush(stdout);
    const std::string Line = std::string(PROGRAM) + ": " + std::string(Message) + "\n";
    std::fwrite(Line.data(), 1, Line.size(), stderr);
}

// Each file's block as head prints it: headed and set apart only when several files were named.
bool ReportAsText(const std::vector<std::string>& Files) {
    bool AllLoaded = true;
    bool AnyPrinted = false;
    for (const std::string& Name : Files) {
        const TFileOutcome Outcome = Load(Name);
        AllLoaded = AllLoaded && Outcome.Loaded;
        if (Outcome.Raised()) {
            Complain(Outcome.Error);
            continue;
        }
        if (Files.size() > 1) {
            Print(AnyPrinted ? "\n==> " : "==> ");
            Print(Name == STANDARD_INPUT ? "standard input" : Name);
            Print(" <==\n");
        }
        for (const std::string& Line : ReportLines(Outcome)) {
            Print(Line);
            Print("\n");
        }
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
        if (Outcome.Raised()) Complain(Outcome.Error);
        Array.push_back(JsonObject(Outcome));
    }
    // File names are bytes; one that is not UTF-8 gets U+FFFD in place of each bad sequence.
    Print(Array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    Print("\n");
    return AllLoaded;
}

std::vector<std::string> Utf8Arguments([[maybe_unused]] const int argc, [[maybe_unused]] char** argv) {
    std::vector<std::string> Arguments;
#ifdef _WIN32
    // argv is in the ANSI code page; the model takes UTF-8 names.
    int Count = 0;
    wchar_t** const Wide = CommandLineToArgvW(GetCommandLineW(), &Count);
    for (int Index = 1; Wide != nullptr && Index < Count; ++Index) {
        const int Bytes = WideCharToMultiByte(CP_UTF8, 0, Wide[Index], -1, nullptr, 0, nullptr, nullptr);
        std::string Argument(static_cast<std::size_t>(Bytes > 0 ? Bytes - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Wide[Index], -1, Argument.data(), Bytes, nullptr, nullptr);
        Arguments.push_back(std::move(Argument));
    }
    LocalFree(Wide);
#else
    Arguments.assign(argv + 1, argv + argc);
#endif
    return Arguments;
}

// A report that did not reach its reader is no success.
int Finished(const int Status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return Status;
    Complain(EWriteError().what());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char* argv[]) {
    const TCommand Command = ParseCommand(Utf8Arguments(argc, argv));
    switch (Command.Action) {
        case TAction::Usage:
            Complain(Command.Problem + ". " + std::string(USAGE));
            return EXIT_USAGE;
        case TAction::Help:
            Print(std::string(USAGE) + "\n" + std::string(HELP_TEXT));
            return Finished(EXIT_SUCCESS);
        case TAction::Version:
            Print(std::string(PROGRAM) + " (bmpviewer) " BMPV_VERSION "\n");
            return Finished(EXIT_SUCCESS);
        case TAction::Report:
            break;
    }
    const bool AllLoaded = Command.Json ? ReportAsJson(Command.Files) : ReportAsText(Command.Files);
    return Finished(AllLoaded ? EXIT_ALL_LOADED : EXIT_FAILED);
}
