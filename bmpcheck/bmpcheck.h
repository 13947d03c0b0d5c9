#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bmplayout.h"
#include "sysutils.h"

// What a check says of a file: each finding has a stable ID, a level and a text that gives the numbers.
enum class TCheckLevel {
    Error,    // readers will fail or disagree
    Warning,  // legal but inconsistent; some readers rely on the field
    Note,     // a valid file this viewer does not show, and why
};

std::string_view LevelName(TCheckLevel Level);

// One kind of finding: its ID, its level, and the header fields it concerns by their names in the report.
struct TFindingKind {
    std::string_view Id;
    TCheckLevel Level;
    std::string_view Fields;  // space-separated, possibly empty
};

struct TFinding {
    const TFindingKind* Kind = nullptr;
    std::string Text;

    std::string_view Id() const { return Kind->Id; }
    TCheckLevel Level() const { return Kind->Level; }
    // Whether the finding concerns the report's field Name (bfSize, biWidth, ...).
    bool Concerns(std::string_view Name) const;
};

// Every kind, in the order the manual lists them.
std::span<const TFindingKind> FindingKinds();

// The bytes checked: a size known before reading, and reads at an offset, so that only what a finding needs is read.
class TCheckedBytes {
public:
    virtual ~TCheckedBytes() = default;
    virtual std::uint64_t Size() const = 0;
    // Count bytes from Offset into Into; the caller asks only for bytes before Size().
    virtual void Read(std::uint64_t Offset, std::span<std::uint8_t> Into) = 0;
};

class TCheckedMemory final : public TCheckedBytes {
public:
    explicit TCheckedMemory(std::span<const std::uint8_t> Bytes) : FBytes(Bytes) {}
    std::uint64_t Size() const override { return FBytes.size(); }
    void Read(std::uint64_t Offset, std::span<std::uint8_t> Into) override;

private:
    std::span<const std::uint8_t> FBytes;
};

// A regular file, read where a finding needs it: opened by name, which raises EFOpenError as the load's open does,
// or one already open, such as the file a load has just read.
class TCheckedFile final : public TCheckedBytes {
public:
    explicit TCheckedFile(const std::string& FileName)
        : FOpened(std::make_unique<const TReadFile>(FileName)), FFile(*FOpened) {}
    explicit TCheckedFile(const TReadFile& File) : FFile(File) {}
    std::uint64_t Size() const override { return FFile.Size(); }
    void Read(std::uint64_t Offset, std::span<std::uint8_t> Into) override;

private:
    std::unique_ptr<const TReadFile> FOpened;
    const TReadFile& FFile;
};

// The findings for the file, in the order of its bytes' fields; none for a file with nothing to say.
std::vector<TFinding> CheckBitmap(TCheckedBytes& Bytes);

// What the truncated finding says of uncompressed rows that a file of FileSize bytes cuts short.
std::string CutShortText(const BmpLayout::TRowsExtent& Extent, std::uint64_t OffBits, std::uint64_t FileSize);
