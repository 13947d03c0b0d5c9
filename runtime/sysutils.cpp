#include "sysutils.h"

#include <cerrno>
#include <random>
#include <system_error>

#include "errors.h"

#ifdef _WIN32
#include <io.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using TStat = struct _stat64;
int OpenNative(const std::filesystem::path& Path, int Flags) { return _wopen(Path.c_str(), Flags | _O_BINARY, _S_IREAD | _S_IWRITE); }
int StatHandle(int Handle, TStat& Info) { return _fstat64(Handle, &Info); }
bool IsRegular(const TStat& Info) { return (Info.st_mode & _S_IFMT) == _S_IFREG; }
long long ReadSome(int Handle, void* Buffer, std::size_t Count) {
    return _read(Handle, Buffer, static_cast<unsigned>(Count > 0x40000000u ? 0x40000000u : Count));
}
long long WriteSome(int Handle, const void* Buffer, std::size_t Count) {
    return _write(Handle, Buffer, static_cast<unsigned>(Count > 0x40000000u ? 0x40000000u : Count));
}
int CloseHandle(int Handle) { return _close(Handle); }
constexpr int READ_FLAGS = _O_RDONLY;
constexpr int CREATE_FLAGS = _O_WRONLY | _O_CREAT | _O_TRUNC;
constexpr int CREATE_NEW_FLAGS = _O_WRONLY | _O_CREAT | _O_EXCL;
#else
using TStat = struct stat;
int OpenNative(const std::filesystem::path& Path, int Flags) { return ::open(Path.c_str(), Flags | O_CLOEXEC, 0666); }
int StatHandle(int Handle, TStat& Info) { return ::fstat(Handle, &Info); }
bool IsRegular(const TStat& Info) { return S_ISREG(Info.st_mode); }
long long ReadSome(int Handle, void* Buffer, std::size_t Count) { return ::read(Handle, Buffer, Count); }
long long WriteSome(int Handle, const void* Buffer, std::size_t Count) { return ::write(Handle, Buffer, Count); }
int CloseHandle(int Handle) { return ::close(Handle); }
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused right after.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK;
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC;
constexpr int CREATE_NEW_FLAGS = O_WRONLY | O_CREAT | O_EXCL;
#endif


// Owns an open descriptor; closing twice is harmless.
class THandle {
public:
    explicit THandle(int Handle) : FHandle(Handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    int Get() const { return FHandle; }
    bool Close() {
        if (FHandle < 0) return true;
        const bool Closed = CloseHandle(FHandle) == 0;
        FHandle = -1;
        return Closed;
    }

private:
    int FHandle;
};

void WriteAll(int Handle, std::span<const std::uint8_t> Data) {
    while (!Data.empty()) {
        const long long Written = WriteSome(Handle, Data.data(), Data.size());
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) throw EWriteError();
        Data = Data.subspan(static_cast<std::size_t>(Written));
    }
}

std::string TemporaryNameFor(const std::string& FileName) {
    static std::mt19937_64 Generator{std::random_device{}()};
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string Suffix = ".~";
    std::uint64_t Bits = Generator();
    for (int Digit = 0; Digit < 12; ++Digit, Bits >>= 4) Suffix += DIGITS[Bits & 15];
    return FileName + Suffix + ".tmp";
}

}  // namespace

std::filesystem::path ToPath(const std::string& FileName) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(FileName.begin(), FileName.end()));
#else
    return std::filesystem::path(FileName);
#endif
}

bool FileExists(const std::string& FileName) {
    if (FileName.empty()) return false;
    std::error_code Error;
    const auto Status = std::filesystem::status(ToPath(FileName), Error);
    return !Error && std::filesystem::exists(Status) && !std::filesystem::is_directory(Status);
}

bool RemoveFile(const std::string& FileName) {
    std::error_code Error;
    return std::filesystem::remove(ToPath(FileName), Error);
}

TReadFile::TReadFile(const std::string& FileName) {
    FHandle = FileName.empty() ? -1 : OpenNative(ToPath(FileName), READ_FLAGS);
    if (FHandle < 0) throw EFOpenError(FileName);
    TStat Info{};
    if (StatHandle(FHandle, Info) != 0 || !IsRegular(Info) || Info.st_size < 0) {
        CloseHandle(FHandle);
        throw EFOpenError(FileName);
    }
    FSize = static_cast<std::uint64_t>(Info.st_size);
}

TReadFile::~TReadFile() { CloseHandle(FHandle); }

void TReadFile::ReadExactly(void* Buffer, std::size_t Count) {
    auto* Target = static_cast<std::uint8_t*>(Buffer);
    while (Count > 0) {
        const long long Got = ReadSome(FHandle, Target, Count);
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) throw EReadError();
        Target += Got;
        Count -= static_cast<std::size_t>(Got);
    }
}

void WriteWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data) {
    THandle File(FileName.empty() ? -1 : OpenNative(ToPath(FileName), CREATE_FLAGS));
    if (File.Get() < 0) throw EFCreateError(FileName);
    WriteAll(File.Get(), Data);
    if (!File.Close()) throw EWriteError();
}

void ReplaceWholeFile(const std::string& FileName, std::span<const std::uint8_t> Data) {
    if (FileName.empty()) throw EFCreateError(FileName);
    std::string TempName;
    int Handle = -1;
    for (int Attempt = 0; Attempt < 8 && Handle < 0; ++Attempt) {
        TempName = TemporaryNameFor(FileName);
        Handle = OpenNative(ToPath(TempName), CREATE_NEW_FLAGS);
        if (Handle < 0 && errno != EEXIST) break;
    }
    if (Handle < 0) throw EFCreateError(FileName);
    THandle File(Handle);
    try {
        WriteAll(File.Get(), Data);
        if (!File.Close()) throw EWriteError();
        std::error_code Error;
        std::filesystem::rename(ToPath(TempName), ToPath(FileName), Error);
        if (Error) throw EFCreateError(FileName);
    } catch (...) {
        File.Close();
        RemoveFile(TempName);
        throw;
    }
}
