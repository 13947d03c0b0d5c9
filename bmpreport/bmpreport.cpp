// bmpreport FILE...: the viewer's header report of each file, as text or as one JSON array.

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

#include "commandline.h"
#include "console.h"
#include "errors.h"
#include "formtext.h"
#include "report.h"
#include "rgraphics.h"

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
    "      --json     print one JSON array with an object per file instead of the report lines\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "With more than one FILE, each report is headed by ==> FILE <==, as head does.\n"
    "A FILE of - reads standard input; -- ends the options.\n"
    "On a terminal, control characters in names are shown as escapes such as \\n and \\033.\n"
    "\n"
    "Error_Code: 0 loaded; 1 no such file (or a folder); 2 shorter than the two headers (54 bytes);\n"
    "3 not a bitmap (bfType is not BM); 4 not an uncompressed 24-bit bitmap.\n"
    "\n"
    "Exit status: 0 if every file loaded, 1 if any was missing, rejected or could not be read,\n"
    "2 for a usage error.\n";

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
        } else if (Argument == "--help" || Argument == "-h") {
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

using Console::IsATerminal;
using Console::TStandardStream;

// The length of the well-formed UTF-8 sequence that starts at Text[At], or 0 where none does.
std::size_t Utf8SequenceAt(const std::string_view Text, const std::size_t At) {
    const auto Byte = [&Text](const std::size_t Index) {
        return Index < Text.size() ? static_cast<unsigned char>(Text[Index]) : 0u;
    };
    const auto Continues = [&Byte](const std::size_t Index, const unsigned Low = 0x80, const unsigned High = 0xBF) {
        return Byte(Index) >= Low && Byte(Index) <= High;
    };
    const unsigned Lead = Byte(At);
    if (Lead < 0x80) return 1;
    if (Lead >= 0xC2 && Lead <= 0xDF) return Continues(At + 1) ? 2 : 0;
    if (Lead >= 0xE0 && Lead <= 0xEF) {
        // No overlong forms, no surrogates.
        const bool Second = Lead == 0xE0 ? Continues(At + 1, 0xA0) : Lead == 0xED ? Continues(At + 1, 0x80, 0x9F)
                                                                                   : Continues(At + 1);
        return Second && Continues(At + 2) ? 3 : 0;
    }
    if (Lead >= 0xF0 && Lead <= 0xF4) {
        // No overlong forms, nothing past U+10FFFF.
        const bool Second = Lead == 0xF0 ? Continues(At + 1, 0x90) : Lead == 0xF4 ? Continues(At + 1, 0x80, 0x8F)
                                                                                   : Continues(At + 1);
        return Second && Continues(At + 2) && Continues(At + 3) ? 4 : 0;
    }
    return 0;
}

// Bytes as ls -b shows them: \n and its kin by letter, the rest as three octal digits.
void AppendEscaped(std::string& Out, const std::string_view Bytes) {
    static constexpr std::string_view LETTERS = "abtnvfr";
    for (const char Char : Bytes) {
        const auto Byte = static_cast<unsigned char>(Char);
        Out += '\\';
        if (Byte >= '\a' && Byte <= '\r') {
            Out += LETTERS[Byte - '\a'];
        } else {
            Out += static_cast<char>('0' + (Byte >> 6));
            Out += static_cast<char>('0' + ((Byte >> 3) & 7));
            Out += static_cast<char>('0' + (Byte & 7));
        }
    }
}

// Text as a terminal may be given it: control characters (C0, DEL and C1) and bytes that are not UTF-8 become
// escapes, so that a name cannot move the cursor, recolour the terminal or answer for it. A backslash is doubled
// so that an escape cannot be mistaken for the name's own text, except on Windows, where it parts folders.
std::string ForTerminal(const std::string_view Text) {
    std::string Out;
    for (std::size_t At = 0; At < Text.size();) {
        const std::size_t Length = Utf8SequenceAt(Text, At);
        const std::string_view Sequence = Text.substr(At, Length == 0 ? 1 : Length);
        const auto Lead = static_cast<unsigned char>(Sequence[0]);
        const bool Control = Length == 0 || Lead < 0x20 || Lead == 0x7F ||
                             (Lead == 0xC2 && static_cast<unsigned char>(Sequence[1]) <= 0x9F);
        if (Control) {
            AppendEscaped(Out, Sequence);
        } else if (Lead == '\\' && !Console::BackslashPartsFolders()) {
            Out += "\\\\";
        } else {
            Out += Sequence;
        }
        At += Sequence.size();
    }
    return Out;
}

// A name as this run prints it: byte for byte, unless the output is a terminal.
std::string Shown(const std::string& Name, const TStandardStream Stream) {
    return IsATerminal(Stream) ? ForTerminal(Name) : Name;
}

// Reads standard input to its end for the model, which keeps only the headers: a BMP file cannot be typed in, and
// waiting for one on a terminal would only look like a hang.
bool LoadHeadersFromStandardInput(TBitmap& Bitmap) {
    if (IsATerminal(TStandardStream::Input)) {
        throw EFOpenError(std::string(STANDARD_INPUT), "standard input is a terminal");
    }
    Console::ReadInputAsBytes();
    return Bitmap.LoadHeadersFromStream([](const std::span<std::uint8_t> Room) {
        const std::size_t Got = std::fread(Room.data(), 1, Room.size(), stdin);
        if (Got == 0 && std::ferror(stdin)) throw EReadError();
        return Got;
    });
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
    try {
        Outcome.Loaded = Name == STANDARD_INPUT ? LoadHeadersFromStandardInput(*Outcome.Bitmap)
                                                : Outcome.Bitmap->LoadHeadersFromFile(Name);
    } catch (const std::bad_alloc&) {
        Outcome.Error = EOutOfMemory().what();
    } catch (const EFOpenError& Error) {
        Outcome.Error = Error.what();
        Outcome.Reason = Error.Reason();
    } catch (const std::exception& Error) {
        Outcome.Error = Error.what();
    }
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

void Complain(const std::string& Message) {
    // Keeps the complaint in its place among the reports when both go to one terminal.
    std::fflush(stdout);
    const std::string Line = std::string(PROGRAM) + ": " + Shown(Message, TStandardStream::Error) + "\n";
    Console::Write(TStandardStream::Error, Line);
}

// The runtime's message, then why, as the system said it: Unable to open file "x.bmp": Permission denied.
void ComplainOf(const TFileOutcome& Outcome) {
    Complain(Outcome.Reason.empty() ? Outcome.Error : Outcome.Error + ": " + Outcome.Reason);
}

// Each file's block as head prints it: headed and set apart only when several files were named.
bool ReportAsText(const std::vector<std::string>& Files) {
    bool AllLoaded = true;
    bool AnyPrinted = false;
    for (const std::string& Name : Files) {
        const TFileOutcome Outcome = Load(Name);
        AllLoaded = AllLoaded && Outcome.Loaded;
        if (Outcome.Raised()) {
            ComplainOf(Outcome);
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
        if (Outcome.Raised()) ComplainOf(Outcome);
        Array.push_back(JsonObject(Outcome));
    }
    // File names are bytes; one that is not UTF-8 gets U+FFFD in place of each bad sequence.
    Print(Array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    Print("\n");
    return AllLoaded;
}

// A report that did not reach its reader is no success.
int Finished(const int Status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return Status;
    Complain(EWriteError().what());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char* argv[]) {
    const TCommand Command = ParseCommand(CommandLineArguments(argc, argv));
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
    const std::vector<std::string> Files = Console::ExpandWildcards(Command.Files);
    const bool AllLoaded = Command.Json ? ReportAsJson(Files) : ReportAsText(Files);
    return Finished(AllLoaded ? EXIT_ALL_LOADED : EXIT_FAILED);
}
