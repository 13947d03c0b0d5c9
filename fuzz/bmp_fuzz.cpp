// libFuzzer target: a file of any content goes the way a "Load Bitmap" and a "Save Bitmap" click take it.
// The runtime's errors (Exception and its kin) are acceptable outcomes; a crash, a sanitizer report, an
// exception of any other type or a broken invariant checked below is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include <QImage>

#include "bitmap_buffer.h"
#include "drawing.h"
#include "errors.h"
#include "expected_load.h"
#include "panel.h"
#include "report.h"
#include "rgraphics.h"
#include "scratch_dir.h"
#include "sysutils.h"

namespace {

// Pictures within the size limit but above this many pixels are left to the hostile tests: each would
// take seconds here and crowd out everything else the fuzzer could try.
constexpr std::uint64_t MAX_FUZZED_PIXELS = std::uint64_t{1} << 18;

void Require(const bool Holds, const char* What) {
    if (Holds) return;
    std::fprintf(stderr, "bmp_fuzz: invariant broken: %s\n", What);
    std::abort();
}

// The input and the saved copy, in a folder of this process's own under TMPDIR, removed again at a normal exit.
struct TScratch {
    TScratchDir Folder;
    const std::string Input = Folder.File("input.bmp");
    const std::string Output = Input + "_new";
};

const TScratch& Scratch() {
    static const TScratch Instance;
    return Instance;
}

// True for a file whose claimed picture is accepted, by the size limit too, but is larger than we fuzz.
bool ClaimsALargeAcceptedPicture(const std::span<const std::uint8_t> Bytes) {
    const TExpectedLoad Expected = ExpectedLoadOf(Bytes);
    return Expected.Code == EC_NO_ERRORS && std::uint64_t{Expected.Width} * Expected.Height > MAX_FUZZED_PIXELS;
}

bool SameBuffers(const TBitmap& A, const TBitmap& B) {
    const std::int32_t Size = A.BM_Raw_Memory.GetSize();
    return Size == B.BM_Raw_Memory.GetSize() &&
           (Size == 0 || std::memcmp(A.BM_Raw_Memory.Memory(), B.BM_Raw_Memory.Memory(), static_cast<std::size_t>(Size)) == 0);
}

// False when the runtime raised one of its errors; any other exception goes on to libFuzzer.
template <typename TAction>
bool RunsWithoutRuntimeError(TAction&& Action) {
    try {
        Action();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void CheckLoadedBitmap(const TBitmap& Bitmap) {
    const std::uint64_t Bytes = std::uint64_t{Bitmap.GetWidth()} * Bitmap.GetHeight() * 4;
    Require(Bytes <= std::uint64_t{TMemoryStream::MAX_SIZE}, "a loaded picture stays within the size limit");
    Require(static_cast<std::uint64_t>(Bitmap.BM_Raw_Memory.GetSize()) == Bytes, "the buffer holds W x H words");
    Require(Bitmap.GetSize() == Bytes, "FSize is W x H x 4");
}

void CheckDrawing(const TBitmap& Bitmap, const std::int32_t ClientWidth, const std::int32_t ClientHeight) {
    QImage Image;
    if (!RunsWithoutRuntimeError([&] { DrawBitmapToImage(Bitmap, ClientWidth, ClientHeight, Image); })) return;
    Require(Image.width() <= std::max(ClientWidth, 0) && Image.height() <= std::max(ClientHeight, 0),
            "the picture fits the client area");
    const bool Drawable = Bitmap.GetWidth() > 0 && Bitmap.GetHeight() > 0 && ClientWidth > 0 && ClientHeight > 0;
    Require(!Drawable || (Image.width() > 0 && Image.height() > 0), "a non-empty bitmap gives a non-empty picture");
}

// A saved bitmap loads back to the same picture: the save loses nothing the load took in.
void CheckSaveRoundTrip(TBitmap& Bitmap) {
    if (!RunsWithoutRuntimeError([&] { Bitmap.SaveToFile(Scratch().Output); })) return;
    TBitmap Reloaded;
    bool Loaded = false;
    Require(RunsWithoutRuntimeError([&] { Loaded = Reloaded.LoadFromFile(Scratch().Output); }),
            "a saved file loads again without a runtime error");
    Require(Loaded, "a saved file is accepted again");
    Require(Reloaded.GetWidth() == Bitmap.GetWidth() && Reloaded.GetHeight() == Bitmap.GetHeight(),
            "a saved file loads back with the same size");
    Require(SameBuffers(Reloaded, Bitmap), "a saved file loads back with the same pixels");
}

// What the viewer does with the bitmap after a load, whatever the load's outcome. The panel-sized drawing
// costs the most, so only the caller that needs it asks for it.
void CheckReportDrawingAndSave(TBitmap& Bitmap, const std::int32_t SmallClient, const bool DrawIntoThePanel) {
    std::size_t ReportLines = 0;
    if (RunsWithoutRuntimeError([&] { ReportLines = HeaderReportLines(Bitmap).size(); }))
        Require(ReportLines == REPORT_LINE_COUNT, "the report has all its lines");
    if (DrawIntoThePanel) CheckDrawing(Bitmap, PANEL_SIZE, PANEL_SIZE);
    CheckDrawing(Bitmap, SmallClient, PANEL_SIZE - SmallClient);
    CheckSaveRoundTrip(Bitmap);
}

// SetSize may leave the buffer shorter than W x H words. The drawing and the save must cope with the
// missing words, and the save must still write every word the buffer does hold.
void CheckShortBuffer(TBitmap& Bitmap, const std::uint8_t Cut, const std::int32_t SmallClient) {
    const std::int32_t Full = Bitmap.BM_Raw_Memory.GetSize();
    if (Full == 0) return;
    const auto Kept = static_cast<std::uint32_t>(std::uint64_t{static_cast<std::uint32_t>(Full)} * Cut / 256);
    Bitmap.SetSize(Kept);
    CheckDrawing(Bitmap, PANEL_SIZE, PANEL_SIZE);
    CheckDrawing(Bitmap, SmallClient, PANEL_SIZE - SmallClient);
    if (!RunsWithoutRuntimeError([&] { Bitmap.SaveToFile(Scratch().Output); })) return;
    TBitmap Reloaded;
    bool Loaded = false;
    Require(RunsWithoutRuntimeError([&] { Loaded = Reloaded.LoadFromFile(Scratch().Output); }) && Loaded,
            "a bitmap with a short buffer saves a file that loads again");
    Require(Reloaded.GetWidth() == Bitmap.GetWidth() && Reloaded.GetHeight() == Bitmap.GetHeight(),
            "a bitmap with a short buffer saves its full size");
    for (std::size_t Word = 0; Word < Kept / 4; ++Word)
        Require(WordAt(Reloaded, Word) == WordAt(Bitmap, Word), "the save writes every word the buffer holds");
}

// The viewer's bitmap mostly holds an earlier picture when the next file is loaded into it.
void HoldEarlierPicture(TBitmap& Bitmap) {
    Bitmap.SetWidth(3);
    Bitmap.SetHeight(2);
    for (std::uint32_t Y = 0; Y < 2; ++Y)
        for (std::uint32_t X = 0; X < 3; ++X) {
            const auto Shade = static_cast<std::uint8_t>(40 * (3 * Y + X));
            Bitmap.SetPixel(X, Y, COLOR24RGB_TO_COLOR_32ABGR(TPixel_24RGB{Shade, 0x80, static_cast<std::uint8_t>(~Shade)}));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, const std::size_t Size) {
    const std::span<const std::uint8_t> Bytes(Data, Size);
    if (ClaimsALargeAcceptedPicture(Bytes)) return -1;
    WriteWholeFile(Scratch().Input, Bytes);
    // A client area chosen by the input's last byte, down to none at all, reaches the reduction's edges.
    const std::int32_t SmallClient = Size > 0 ? Data[Size - 1] % 40 - 2 : 0;

    TBitmap Bitmap;
    bool Loaded = false;
    const bool Finished = RunsWithoutRuntimeError([&] { Loaded = Bitmap.LoadFromFile(Scratch().Input); });

    // The parser sees the same bytes the same way whether they come from a file or from memory.
    TBitmap FromMemory;
    bool LoadedFromMemory = false;
    const bool FinishedFromMemory = RunsWithoutRuntimeError([&] { LoadedFromMemory = FromMemory.LoadFromMemory(Bytes); });
    Require(Finished == FinishedFromMemory && Loaded == LoadedFromMemory && Bitmap.Error_Code == FromMemory.Error_Code,
            "loading from the file and from memory ends alike");
    Require(SameBuffers(Bitmap, FromMemory), "loading from the file and from memory gives the same pixels");

    if (Loaded) CheckLoadedBitmap(Bitmap);
    if (Finished && !Loaded) Require(Bitmap.Error_Code != EC_NO_ERRORS, "a refused file leaves a failure code");

    // Loaded over an earlier picture: an accepted file gives the same picture, one refused for its headers
    // leaves none, and one refused for its size or a raised error leaves the earlier picture and headers.
    TBitmap Reused;
    HoldEarlierPicture(Reused);
    TBitmap Earlier;
    HoldEarlierPicture(Earlier);
    bool ReusedLoaded = false;
    const bool ReusedFinished = RunsWithoutRuntimeError([&] { ReusedLoaded = Reused.LoadFromFile(Scratch().Input); });
    Require(ReusedFinished == Finished && ReusedLoaded == Loaded, "a load ends alike whatever the bitmap held");
    if (Loaded) Require(SameBuffers(Reused, Bitmap), "an accepted file gives its picture whatever the bitmap held");
    if (!Loaded && (!ReusedFinished || Reused.Error_Code == EC_NO_FILEHEADER))
        Require(Reused.GetWidth() == 3 && Reused.GetHeight() == 2 && Reused.GetSize() == 24 &&
                    SameBuffers(Reused, Earlier),
                "a file refused for its size, or a raised error, leaves the earlier picture");
    else if (!Loaded)
        Require(Reused.GetWidth() == 0 && Reused.GetHeight() == 0 && Reused.GetSize() == 0 &&
                    Reused.BM_Raw_Memory.GetSize() == 0,
                "a file refused for its headers leaves no picture");
    if (!ReusedFinished)
        Require(Reused.BM_FileSize == 0 && Reused.BitmapFileHeader.bfType == 0 && Reused.BitmapInfoHeader.biSize == 0,
                "a raised error leaves the headers and the file size as they were");

    CheckReportDrawingAndSave(Bitmap, SmallClient, true);
    // An accepted file has already been drawn into the panel above; a refused one left no picture or the
    // earlier one.
    CheckReportDrawingAndSave(Reused, SmallClient, false);
    CheckShortBuffer(Bitmap, Size > 1 ? Data[Size - 2] : 0, SmallClient);
    return 0;
}
