// Save: our model against QImage::save and stbi_write_bmp, and the cost of putting a finished file's bytes in place
// the way our save does; and our save of tall and wide pictures of the same size.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <QImage>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bench_cases.h"
#include "bmp_builder.h"
#include "rgraphics.h"
#include "scratch_dir.h"
#include "sysutils.h"

namespace {

// One column and one row of 2^24 pixels: 64 MiB of words each, a 64 MiB and a 48 MiB file.
constexpr TPictureSize CLAIMS[] = {{1, 1u << 24}, {1u << 24, 1}};

std::string OutputName(const std::filesystem::path& Folder, const char* Who, const TInput& Input) {
    return (Folder / (std::string("out_") + Who + "_" + Input.Size.Name() + ".bmp")).string();
}

// Each contender gets its own picture, in the form it holds a loaded one, before the timing starts.
class TOursSaver {
public:
    explicit TOursSaver(const TInput& Input) {
        if (!FBitmap.LoadFromFile(Input.FileName)) throw std::runtime_error("TBitmap refused " + Input.FileName);
    }
    void Save(const std::string& FileName) { FBitmap.SaveToFile(FileName); }

private:
    TBitmap FBitmap;
};

class TQtSaver {
public:
    explicit TQtSaver(const TInput& Input) : FImage(QString::fromStdString(Input.FileName), "BMP") {
        if (FImage.isNull()) throw std::runtime_error("QImage could not read " + Input.FileName);
    }
    void Save(const std::string& FileName) const {
        if (!FImage.save(QString::fromStdString(FileName), "BMP")) throw std::runtime_error("QImage::save failed");
    }

private:
    QImage FImage;
};

class TStbSaver {
public:
    explicit TStbSaver(const TInput& Input) {
        FPixels.reset(stbi_load(Input.FileName.c_str(), &FWidth, &FHeight, &FChannels, 3));
        if (!FPixels) throw std::runtime_error(std::string("stbi_load: ") + stbi_failure_reason());
    }
    void Save(const std::string& FileName) const {
        if (stbi_write_bmp(FileName.c_str(), FWidth, FHeight, 3, FPixels.get()) == 0)
            throw std::runtime_error("stbi_write_bmp failed");
    }

private:
    struct TStbFree {
        void operator()(stbi_uc* Pixels) const { stbi_image_free(Pixels); }
    };
    std::unique_ptr<stbi_uc, TStbFree> FPixels;
    int FWidth = 0;
    int FHeight = 0;
    int FChannels = 0;
};

// The least a save can do: the finished bytes put in place the way our save puts its own, with the same
// temporary file, rename and flush.
class TLimitSaver {
public:
    explicit TLimitSaver(const TInput& Input) : FBytes(ReadBytes(Input.FileName)) {}
    void Save(const std::string& FileName) const { ReplaceWholeFile(FileName, FBytes); }

private:
    std::vector<std::uint8_t> FBytes;
};

template <typename TSaver>
void RunSave(benchmark::State& State, const TInput& Input, const std::string& FileName) {
    try {
        TSaver Saver(Input);
        Saver.Save(FileName);
        for (auto _ : State) Saver.Save(FileName);
        State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Input.FileBytes));
        State.counters["file_bytes"] = static_cast<double>(Input.FileBytes);
    } catch (const std::exception& Error) {
        State.SkipWithError(Error.what());
    }
}

template <typename TSaver>
void RegisterSave(const char* Who, const TInput& Input, const std::filesystem::path& Folder) {
    const std::string Name = std::string("save/") + Who + "/" + Input.Size.Name();
    ApplyCommonSettings(benchmark::RegisterBenchmark(
        Name.c_str(), [&Input, FileName = OutputName(Folder, Who, Input)](benchmark::State& State) {
            RunSave<TSaver>(State, Input, FileName);
        }));
}

// The pixels a written file holds, read back by our model, against the input's stored bytes.
std::optional<std::string> CheckWritten(const char* Who, const TInput& Input, const std::string& FileName) {
    TBitmap Bitmap;
    if (!Bitmap.LoadFromFile(FileName)) return std::string(Who) + ": written file refused, " + Input.Size.Name();
    if (Bitmap.GetWidth() != Input.Size.Width || Bitmap.GetHeight() != Input.Size.Height)
        return std::string(Who) + ": written file has the wrong size, " + Input.Size.Name();
    const std::uint8_t* const Words = Bitmap.BM_Raw_Memory.Memory();
    for (std::uint64_t Pixel = 0; Pixel < Input.Size.Pixels(); ++Pixel) {
        for (std::uint64_t Byte = 0; Byte < 3; ++Byte) {
            if (Words[Pixel * 4 + Byte] != Input.Stored[Pixel * 3 + Byte])
                return std::string(Who) + ": written pixels differ, " + Input.Size.Name();
        }
    }
    return std::nullopt;
}

template <typename TSaver>
std::optional<std::string> CheckSave(const char* Who, const TInput& Input, const std::filesystem::path& Folder) {
    const std::string FileName = OutputName(Folder, Who, Input);
    TSaver(Input).Save(FileName);
    return CheckWritten(Who, Input, FileName);
}

// A picture of one column or one row, stated by a file of 58 bytes that holds one pixel: its pixels come from the
// load's fill, and the save writes them all.
TBitmap& ClaimedPicture(const TPictureSize Size, const std::filesystem::path& Folder) {
    static std::map<std::string, std::unique_ptr<TBitmap>> Pictures;
    std::unique_ptr<TBitmap>& Picture = Pictures[Size.Name()];
    if (!Picture) {
        const std::string FileName = (Folder / ("claim_" + Size.Name() + ".bmp")).string();
        WriteBytes(FileName, BmpHeaders({.biWidth = static_cast<std::int32_t>(Size.Width),
                                         .biHeight = static_cast<std::int32_t>(Size.Height)},
                                        {0x10, 0x20, 0x30, 0x40}));
        Picture = std::make_unique<TBitmap>();
        if (!Picture->LoadFromFile(FileName)) throw std::runtime_error("TBitmap refused " + FileName);
    }
    return *Picture;
}

void RunClaimSave(benchmark::State& State, const TPictureSize Size, const std::filesystem::path& Folder) {
    try {
        TBitmap& Picture = ClaimedPicture(Size, Folder);
        const std::string FileName = (Folder / ("out_claim_" + Size.Name() + ".bmp")).string();
        Picture.SaveToFile(FileName);
        const auto FileBytes = static_cast<std::int64_t>(std::filesystem::file_size(FileName));
        for (auto _ : State) Picture.SaveToFile(FileName);
        State.SetBytesProcessed(State.iterations() * FileBytes);
        State.counters["file_bytes"] = static_cast<double>(FileBytes);
    } catch (const std::exception& Error) {
        State.SkipWithError(Error.what());
    }
}

}  // namespace

void RegisterSaveCases(const std::vector<TInput>& Inputs, const std::filesystem::path& Folder) {
    for (const TInput& Input : Inputs) {
        RegisterSave<TOursSaver>("ours", Input, Folder);
        RegisterSave<TQtSaver>("qt", Input, Folder);
        RegisterSave<TStbSaver>("stb", Input, Folder);
        RegisterSave<TLimitSaver>("limit", Input, Folder);
    }
    for (const TPictureSize Size : CLAIMS) {
        ApplyCommonSettings(benchmark::RegisterBenchmark(
            ("save_claim/ours/" + Size.Name()).c_str(),
            [Size, Folder](benchmark::State& State) { RunClaimSave(State, Size, Folder); }));
    }
}

std::vector<std::string> CheckSaves(const std::vector<TInput>& Inputs, const std::filesystem::path& Folder) {
    std::vector<std::string> Problems;
    const auto Note = [&Problems](const std::optional<std::string>& Problem) {
        if (Problem) Problems.push_back(*Problem);
    };
    for (const TInput& Input : Inputs) {
        try {
            Note(CheckSave<TOursSaver>("ours", Input, Folder));
            // Our file of a standard input is the input, byte for byte.
            if (ReadBytes(OutputName(Folder, "ours", Input)) != ReadBytes(Input.FileName))
                Problems.push_back("ours: saved file differs from its input, " + Input.Size.Name());
            Note(CheckSave<TQtSaver>("qt", Input, Folder));
            Note(CheckSave<TStbSaver>("stb", Input, Folder));
        } catch (const std::exception& Error) {
            Problems.push_back(Error.what());
        }
    }
    return Problems;
}
