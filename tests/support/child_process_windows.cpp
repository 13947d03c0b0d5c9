#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "child_process_state.h"
#include "scratch_dir.h"

namespace {

// A pipe whose test end is returned in TestEnd; the other end, returned, is the one the child inherits.
HANDLE InheritablePipe(HANDLE& TestEnd, const bool ChildReads) {
    SECURITY_ATTRIBUTES Inherited{sizeof Inherited, nullptr, TRUE};
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    if (!CreatePipe(&Read, &Write, &Inherited, 0)) throw std::runtime_error("CreatePipe failed");
    TestEnd = ChildReads ? Write : Read;
    // Both ends are created inheritable, so this takes the test's end back: a child that inherited
    // the write end of its own input would never see that input end.
    SetHandleInformation(TestEnd, HANDLE_FLAG_INHERIT, 0);
    return ChildReads ? Read : Write;
}

// Opening for writing empties a file already there; opening for reading needs one to exist.
HANDLE InheritableFile(const std::string& Name, const bool ForWriting) {
    SECURITY_ATTRIBUTES Inherited{sizeof Inherited, nullptr, TRUE};
    const HANDLE File = CreateFileW(PathOf(Name).c_str(), ForWriting ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited,
                                    ForWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + Name);
    return File;
}

// One of the test's own standard handles, as a handle the child can inherit.
HANDLE InheritableCopyOf(const DWORD Which) {
    HANDLE Copy = nullptr;
    const HANDLE Own = GetStdHandle(Which);
    // A test without a usable standard handle gives the child NUL in its place.
    if (Own == nullptr || Own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), Own, GetCurrentProcess(), &Copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return InheritableFile("NUL", Which != STD_INPUT_HANDLE);
    }
    return Copy;
}

// Runs on a reader thread; ReadFile fails once the last write end is closed, and that ends the
// loop.
void ReadAll(const HANDLE Pipe, std::string& Text) {
    char Buffer[4096];
    DWORD Got = 0;
    while (ReadFile(Pipe, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0) Text.append(Buffer, Got);
    CloseHandle(Pipe);
}

// Each argument as CommandLineToArgvW and the C runtime split it again: quoted where it is empty or holds
// a blank or a quote, with the backslashes before a quote doubled.
std::wstring CommandLineOf(const std::vector<std::string>& Arguments) {
    std::wstring Line;
    for (const std::string& Argument : Arguments) {
        const std::wstring Wide = PathOf(Argument).wstring();
        if (!Line.empty()) Line += L' ';
        if (!Wide.empty() && Wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            Line += Wide;
            continue;
        }
        Line += L'"';
        // Counts backslashes read but not yet written, since how many to write depends on the
        // character after them.
        std::size_t Backslashes = 0;
        for (const wchar_t Character : Wide) {
            if (Character == L'\\') {
                ++Backslashes;
                continue;
            }
            // One backslash before a quote becomes three: two stand for the backslash and the
            // third escapes the quote. Before another character the run is written as it was.
            Line.append(Character == L'"' ? 2 * Backslashes + 1 : Backslashes, L'\\');
            Backslashes = 0;
            Line += Character;
        }
        // A run at the end comes before the closing quote, so it is doubled, or the last backslash
        // would escape that quote.
        Line.append(2 * Backslashes, L'\\');
        Line += L'"';
    }
    return Line;
}

// The test's environment with the changes made, as the block CreateProcessW takes; names compare without case.
std::wstring EnvironmentBlockOf(const TEnvironment& Changes) {
    struct TNoCase {
        bool operator()(const std::wstring& A, const std::wstring& B) const { return _wcsicmp(A.c_str(), B.c_str()) < 0; }
    };
    std::map<std::wstring, std::wstring, TNoCase> Variables;
    const LPWCH Own = GetEnvironmentStringsW();
    // The block is a row of zero-terminated texts closed by an empty one; the 1 steps over the
    // terminator.
    for (const wchar_t* Entry = Own; *Entry != L'\0'; Entry += wcslen(Entry) + 1) {
        const std::wstring Text = Entry;
        // The search skips the first character because Windows keeps entries whose names begin
        // with '=', such as =C: for a drive's current folder.
        const std::size_t Equals = Text.find(L'=', 1);
        if (Equals != std::wstring::npos) Variables[Text.substr(0, Equals)] = Text.substr(Equals + 1);
    }
    FreeEnvironmentStringsW(Own);
    for (const auto& [Name, Value] : Changes) {
        if (Value) {
            // Where the name is already there in another case, only the value changes and the
            // inherited spelling stays.
            Variables[PathOf(Name).wstring()] = PathOf(*Value).wstring();
        } else {
            Variables.erase(PathOf(Name).wstring());
        }
    }
    std::wstring Block;
    // The zero ends this entry; the one added after the loop ends the whole block.
    for (const auto& [Name, Value] : Variables) Block += Name + L"=" + Value + L'\0';
    return Block + L'\0';
}

}  // namespace

struct TChild::TState {
    // Owned by TChild and kept open until the destructor, as waiting and reading the exit code
    // need it.
    HANDLE Process = nullptr;
    DWORD Id = 0;
    bool Ended = false;
    int Status = 0;
};

// Each pipe has a thread of its own, so a child that fills one pipe while the test writes another stalls
// neither.
TChild::TChild(const std::vector<std::string>& Arguments, const TEnvironment& Environment,
               const std::filesystem::path& Folder, const TChildStreams& Streams)
    : FState(std::make_unique<TState>()), FThreads(std::make_unique<TChildThreads>()) {
    if (Streams.InputFd >= 0 || Streams.OutputFd >= 0 || Streams.ErrorFd >= 0 || Streams.KeepFd >= 0) {
        throw std::invalid_argument("descriptors to hand on are POSIX'");
    }
    HANDLE Input = nullptr;
    HANDLE Output = nullptr;
    HANDLE Errors = nullptr;
    const HANDLE InputEnd = Streams.Input ? InheritablePipe(Input, true)
                                          : InheritableFile(Streams.InputFile.empty() ? "NUL" : Streams.InputFile, false);
    const HANDLE OutputEnd = !Streams.OutputFile.empty() ? InheritableFile(Streams.OutputFile, true)
                             : Streams.Capture          ? InheritablePipe(Output, false)
                                                        : InheritableCopyOf(STD_OUTPUT_HANDLE);
    const HANDLE ErrorEnd = !Streams.ErrorFile.empty() ? InheritableFile(Streams.ErrorFile, true)
                            : Streams.Capture         ? InheritablePipe(Errors, false)
                                                      : InheritableCopyOf(STD_ERROR_HANDLE);

    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    std::wstring Desktop = PathOf(Streams.Desktop).wstring();
    Startup.lpDesktop = Desktop.empty() ? nullptr : Desktop.data();
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = InputEnd;
    Startup.hStdOutput = OutputEnd;
    Startup.hStdError = ErrorEnd;
    PROCESS_INFORMATION Process{};
    std::wstring CommandLine = CommandLineOf(Arguments);
    std::wstring Block = EnvironmentBlockOf(Environment);
    const BOOL Started = CreateProcessW(PathOf(Arguments.at(0)).c_str(), CommandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, Block.data(), Folder.c_str(),
                                        &Startup, &Process);
    const DWORD StartError = Started ? 0 : GetLastError();
    // The child holds its own ends now; the test's copies would keep the pipes from ever ending.
    for (const HANDLE End : {InputEnd, OutputEnd, ErrorEnd}) CloseHandle(End);
    if (!Started) {
        for (const HANDLE End : {Input, Output, Errors}) {
            if (End != nullptr) CloseHandle(End);
        }
        throw std::runtime_error("cannot start " + Arguments.at(0) + ": error " + std::to_string(StartError));
    }
    CloseHandle(Process.hThread);
    FState->Process = Process.hProcess;
    FState->Id = Process.dwProcessId;
    if (Input != nullptr) {
        FThreads->Writer = std::thread([Input, Bytes = *Streams.Input] {
            for (std::size_t Done = 0; Done < Bytes.size();) {
                DWORD Wrote = 0;
                const DWORD Chunk = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - Done, 1u << 16));
                if (!WriteFile(Input, Bytes.data() + Done, Chunk, &Wrote, nullptr) || Wrote == 0) break;
                Done += Wrote;
            }
            CloseHandle(Input);
        });
    }
    if (Output != nullptr) FThreads->OutputReader = std::thread(ReadAll, Output, std::ref(FThreads->OutputText));
    if (Errors != nullptr) FThreads->ErrorReader = std::thread(ReadAll, Errors, std::ref(FThreads->ErrorText));
}

TChild::~TChild() {
    End();
    FThreads->JoinAll();
    CloseHandle(FState->Process);
}

// A Windows program has no request to end that every program hears, so it is ended at once.
std::optional<int> TChild::End() {
    if (!WaitFor(std::chrono::milliseconds(0))) {
        TerminateProcess(FState->Process, 1);
        WaitForSingleObject(FState->Process, INFINITE);
    }
    return WaitFor(std::chrono::milliseconds(0));
}

std::optional<int> TChild::WaitFor(const std::chrono::milliseconds Timeout) {
    if (!FState->Ended && WaitForSingleObject(FState->Process, static_cast<DWORD>(Timeout.count())) == WAIT_OBJECT_0) {
        DWORD Code = 0;
        GetExitCodeProcess(FState->Process, &Code);
        FState->Ended = true;
        // Codes from 0x80000000 up turn negative: 0xC0000005 becomes -1073741819.
        FState->Status = static_cast<int>(Code);
    }
    return FState->Ended ? std::optional<int>(FState->Status) : std::nullopt;
}

unsigned long TChild::Id() const { return FState->Id; }

void TChild::Signal(int) const { throw std::logic_error("Windows sends its programs no POSIX signals"); }

std::optional<std::filesystem::path> FindProgram(const std::string& Name) {
    const DWORD Length = SearchPathW(nullptr, PathOf(Name).c_str(), L".exe", 0, nullptr, nullptr);
    if (Length == 0) return std::nullopt;
    std::wstring Found(Length, L'\0');
    const DWORD Written = SearchPathW(nullptr, PathOf(Name).c_str(), L".exe", Length, Found.data(), nullptr);
    if (Written == 0 || Written >= Length) return std::nullopt;
    Found.resize(Written);
    return std::filesystem::path(Found);
}

std::string DescribeStatus(const std::optional<int> Status) {
    return Status ? "exit code " + std::to_string(*Status) : "still running";
}
