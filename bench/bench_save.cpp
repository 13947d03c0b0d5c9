// Save: our model against QImage::save and stbi_write_bmp, and the cost of writing a buffer of the file's size.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <QImage>
#include <QString>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bench_cases.h"
#include "rgraphics.h"

namespace {

std::string OutputName(const std::filesystem::path& Folder, const char* Who, const TInput& Input) {
    return (Folder / (std::string("out_") + Who + "_" + Input.Size.Name() + ".bmp")).string();
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    if (!In) throw std::runtime_error("cannot open " + FileName);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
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

// The least a save can do: one write of a finished buffer of the file's size.
class TLimitSaver {
public:
    explicit TLimitSaver(const TInput& Input) : FBytes(ReadFileBytes(Input.FileName)) {}
    void Save(const std::string& FileName) const {
        struct TFileClose {
            void operator()(std::FILE* File) const { std::fclose(File); }
        };
        std::unique_ptr<std::FILE, TFileClose> File(std::fopen(FileName.c_str(), "wb"));
        if (!File || std::fwrite(FBytes.data(), 1, FBytes.size(), File.get()) != FBytes.size() ||
            std::fclose(File.release()) != 0)
            throw std::runtime_error("cannot write " + FileName);
    }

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

}  // namespace

void RegisterSaveCases(const std::vector<TInput>& Inputs, const std::filesystem::path& Folder) {
    for (const TInput& Input : Inputs) {
        RegisterSave<TOursSaver>("ours", Input, Folder);
        RegisterSave<TQtSaver>("qt", Input, Folder);
        RegisterSave<TStbSaver>("stb", Input, Folder);
        RegisterSave<TLimitSaver>("limit", Input, Folder);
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
            if (ReadFileBytes(OutputName(Folder, "ours", Input)) != ReadFileBytes(Input.FileName))
                Problems.push_back("ours: saved file differs from its input, " + Input.Size.Name());
            Note(CheckSave<TQtSaver>("qt", Input, Folder));
            Note(CheckSave<TStbSaver>("stb", Input, Folder));
        } catch (const std::exception& Error) {
            Problems.push_back(Error.what());
        }
    }
    return Problems;
}
