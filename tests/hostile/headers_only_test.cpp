// The report's load reads the headers alone: for every file it ends as the whole load does, and it counts what
// a stream holds past the headers instead of keeping it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "bmp_builder.h"
#include "file_lists.h"
#include "raised.h"
#include "report.h"
#include "rgraphics.h"
#include "scratch_dir.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// All a report shows of a load into a new bitmap, and what the load raised.
struct TOutcome {
    bool Loaded = false;
    std::string Raised;
    std::uint8_t Code = EC_NO_ERRORS;
    std::int64_t FileSize = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::string> Lines;

    // Compares every member, so a single EXPECT_EQ covers the whole outcome.
    bool operator==(const TOutcome&) const = default;
};

// googletest finds this overload by the argument's type and uses it to print both sides of a
// failed comparison. The code is widened to int because a uint8_t would be printed as a character.
void PrintTo(const TOutcome& Outcome, std::ostream* Out) {
    *Out << "loaded " << Outcome.Loaded << ", raised \"" << Outcome.Raised << "\", code " << int{Outcome.Code}
         << ", size " << Outcome.FileSize << ", " << Outcome.Width << " x " << Outcome.Height << ":";
    for (const std::string& Line : Outcome.Lines) *Out << "\n  " << Line;
}

// Each load gets its own new bitmap, so nothing carries over from one way of loading to the next.
// When the load raises, the assignment to Loaded is never reached and it stays false; the other
// fields are still read, so the state left behind by a failed load is compared too.
TOutcome OutcomeOf(const std::function<bool(TBitmap&)>& Load) {
    TBitmap Bitmap;
    TOutcome Outcome;
    Outcome.Raised = MessageRaisedBy([&] { Outcome.Loaded = Load(Bitmap); });
    Outcome.Code = Bitmap.Error_Code;
    Outcome.FileSize = Bitmap.BM_FileSize;
    Outcome.Width = Bitmap.GetWidth();
    Outcome.Height = Bitmap.GetHeight();
    Outcome.Lines = HeaderReportLines(Bitmap);
    return Outcome;
}

// Bytes a stream gives Piece at a time, as a pipe may hand them over in any portions.
TBitmap::TStreamRead StreamOf(const TBytes& Bytes, const std::size_t Piece) {
    // Bytes is captured by reference and must outlive the returned reader. Done lives inside the
    // lambda and remembers the position between calls, hence mutable. With 10 bytes, a Piece of 4
    // and enough room, the calls return 4, 4, 2 and then 0, which marks the end.
    return [&Bytes, Piece, Done = std::size_t{0}](const std::span<std::uint8_t> Room) mutable {
        const std::size_t Count = std::min({Piece, Room.size(), Bytes.size() - Done});
        std::copy_n(Bytes.begin() + static_cast<std::ptrdiff_t>(Done), Count, Room.begin());
        Done += Count;
        return Count;
    };
}

struct TFileCase {
    std::string Name;
    TBytes Bytes;
};

void PrintTo(const TFileCase& Case, std::ostream* Out) { *Out << Case.Name; }

// The file is taken by value, so the caller's copy stays whole and can be cut again for another
// case.
TBytes Cut(TBytes Bytes, const std::size_t Size) {
    Bytes.resize(Size);
    return Bytes;
}

// Files at the edges of what the headers say: too short for them, pixels cut short or missing, claims far past
// the file and past the pixel buffer's limit, and every refusal.
std::vector<TFileCase> EdgeFiles() {
    // A negative height stores the top row first. Cutting the end of Good therefore loses its top
    // rows, while cutting TopDown loses the bottom ones. A cut 4 bytes past the headers leaves one
    // whole pixel and a single byte of the second.
    const TBytes Good = BuildBmp({.biWidth = 5, .biHeight = 3});
    const TBytes TopDown = BuildBmp({.biWidth = 5, .biHeight = -3});
    return {
        {"Empty", {}},
        {"OneByte", {'B'}},
        {"HeadersCutAtTheirLastByte", Cut(Good, HEADERS_SIZE - 1)},
        {"HeadersAlone", Cut(Good, HEADERS_SIZE)},
        {"Good", Good},
        {"PixelsCutInARow", Cut(Good, Good.size() - 20)},
        {"PixelsCutInAPixel", Cut(Good, HEADERS_SIZE + 4)},
        {"TopDownPixelsCutShort", Cut(TopDown, TopDown.size() - 7)},
        {"PixelsPastTheEnd", BmpHeaders({.bfOffBits = 4000, .biWidth = 2, .biHeight = 2}, {1, 2, 3})},
        {"ClaimOf4096SquaredWithOnePixel", BmpHeaders({.biWidth = 4096, .biHeight = 4096}, {1, 2, 3})},
        {"ClaimOfFullFieldsOnAFewBytes", BmpHeaders({.bfSize = 0xFFFFFFFF, .bfOffBits = 0xFFFFFFF0, .biWidth = 3,
                                                     .biHeight = 3, .biSizeImage = 0xFFFFFFFF}, {9, 9})},
        {"ClaimPastTheBufferLimit", BmpHeaders({.biWidth = 70000, .biHeight = 70000}, {1, 2, 3})},
        {"TallestHeight", BmpHeaders({.biWidth = 1, .biHeight = std::numeric_limits<std::int32_t>::min()})},
        {"NoColumns", BmpHeaders({.biWidth = 0, .biHeight = 7})},
        {"NegativeWidth", BmpHeaders({.biWidth = -4, .biHeight = 7})},
        {"NoRows", BmpHeaders({.biWidth = 4, .biHeight = 0})},
        {"LegacyRows", BuildBmp({.biWidth = 5, .biHeight = 2, .biSizeImage = 2 * 24, .RowLength = 24})},
        {"NotABitmap", BuildBmp({.bfType = 0x5858, .biWidth = 2, .biHeight = 2})},
        {"EightBits", BuildBmp({.biWidth = 4, .biHeight = 4, .biBitCount = 8})},
        {"Compressed", BuildBmp({.biWidth = 4, .biHeight = 4, .biCompression = 1})},
        {"ShortInfoHeader", BuildBmp({.biSize = 12, .biWidth = 4, .biHeight = 4})},
    };
}

// The bytes are read while the tests are being registered and stay in memory as parameters.
// Without the suite this list is empty, but the Edges instance still gives HeadersOnly its tests.
std::vector<TFileCase> SuiteFiles() {
    std::vector<TFileCase> Files;
    for (const std::filesystem::path& File : FilesUnder(BMPSUITE_DIR, ".bmp"))
        Files.push_back({TestNameOf(File, BMPSUITE_DIR), ReadBytes(File.string())});
    return Files;
}

class HeadersOnly : public testing::TestWithParam<TFileCase> {};

TEST_P(HeadersOnly, EndsAsTheWholeLoadOfTheFileAndOfItsBytesInAnyPieces) {
    const TFileCase& Case = GetParam();
    TScratchDir Scratch;
    const std::string Path = Scratch.File("file.bmp");
    WriteBytes(Path, Case.Bytes);
    // The full load from disk is the yardstick; no expected values are written out here, only
    // agreement between the ways of loading is checked.
    const TOutcome Whole = OutcomeOf([&](TBitmap& Bitmap) { return Bitmap.LoadFromFile(Path); });
    EXPECT_EQ(OutcomeOf([&](TBitmap& Bitmap) { return Bitmap.LoadFromMemory(Case.Bytes); }), Whole);
    EXPECT_EQ(OutcomeOf([&](TBitmap& Bitmap) { return Bitmap.LoadHeadersFromFile(Path); }), Whole);
    // One byte at a time splits every header field, HEADERS_SIZE - 1 ends the first piece just
    // before the headers are complete, and 65536 hands over a small file at once if the reader
    // offers the room.
    for (const std::size_t Piece : {std::size_t{1}, HEADERS_SIZE - 1, std::size_t{1} << 16}) {
        EXPECT_EQ(OutcomeOf([&](TBitmap& Bitmap) { return Bitmap.LoadHeadersFromStream(StreamOf(Case.Bytes, Piece)); }),
                  Whole)
            << "given " << Piece << " bytes at a time";
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, HeadersOnly, testing::ValuesIn(EdgeFiles()),
                         [](const testing::TestParamInfo<TFileCase>& Info) { return Info.param.Name; });
INSTANTIATE_TEST_SUITE_P(BmpSuite, HeadersOnly, testing::ValuesIn(SuiteFiles()),
                         [](const testing::TestParamInfo<TFileCase>& Info) { return Info.param.Name; });

// A whole load would hold 4 bytes per pixel, 300 * 200 * 4 = 240000 here. The width must still be
// known although the buffer stays empty.
TEST(HeadersOnly, KeepNoPixelBuffer) {
    const TBytes File = BuildBmp({.biWidth = 300, .biHeight = 200});
    TBitmap Bitmap;
    ASSERT_TRUE(Bitmap.LoadHeadersFromStream(StreamOf(File, File.size())));
    EXPECT_EQ(Bitmap.GetWidth(), 300u);
    EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 0);
    EXPECT_EQ(Bitmap.GetSize(), 0u);
}

// A stream of Length bytes, a good 1 x 1 picture's headers first; the rest is never written, as only its count
// matters. Given counts what it handed over.
struct TLongStream {
    // Given never exceeds Length, which keeps the subtraction in the call operator from wrapping
    // round.
    std::uint64_t Length;
    std::uint64_t Given = 0;

    std::size_t operator()(const std::span<std::uint8_t> Room) {
        static const TBytes HEADERS = BmpHeaders({.biWidth = 1, .biHeight = 1});
        // The minimum is taken in 64 bits and only then narrowed: it is never more than
        // Room.size(), so it fits size_t in a 32-bit process as well.
        const auto Count = static_cast<std::size_t>(std::min<std::uint64_t>(Room.size(), Length - Given));
        // A piece may start inside the headers: after 10 bytes given, Room[0] gets header byte 10.
        // Past the headers the loop does nothing and Room keeps what it held.
        for (std::size_t At = 0; At < Count && Given + At < HEADERS.size(); ++At) {
            Room[At] = HEADERS[static_cast<std::size_t>(Given) + At];
        }
        Given += Count;
        return Count;
    }
};

// The limit itself is still accepted; the next test covers what lies beyond it.
TEST(HeadersOnly, AStreamAsLongAsAFileMayBeIsCountedNotKept) {
    constexpr auto LIMIT = static_cast<std::uint64_t>(TMemoryStream::MAX_SIZE);
    TLongStream Stream{LIMIT};
    TBitmap Bitmap;
    bool Loaded = false;
    // std::ref makes the load advance this very object; a copy would leave Stream.Given at 0 for
    // the check below. The bound of 1 MiB shows that the stream's bytes were not gathered in one
    // block.
    EXPECT_LT(LargestAllocationDuring([&] { Loaded = Bitmap.LoadHeadersFromStream(std::ref(Stream)); }), 1u << 20);
    EXPECT_TRUE(Loaded);
    EXPECT_EQ(Bitmap.BM_FileSize, TMemoryStream::MAX_SIZE);
    EXPECT_EQ(Stream.Given, LIMIT);
}

TEST(HeadersOnly, AStreamPastTheLimitIsRefusedAsSoonAsItPassesIt) {
    constexpr auto LIMIT = static_cast<std::uint64_t>(TMemoryStream::MAX_SIZE);
    // In practice this stream never ends, so the load has to stop by itself.
    TLongStream Stream{std::numeric_limits<std::uint64_t>::max()};
    TBitmap Bitmap;
    // An earlier picture is loaded first, so that the test can see whether the refusal leaves it
    // alone.
    ASSERT_TRUE(Bitmap.LoadFromMemory(BuildBmp({.biWidth = 3, .biHeight = 2})));
    std::string Raised;
    // The exception is caught inside the watched action. Passing through LargestAllocationDuring,
    // it would take the measured size with it.
    EXPECT_LT(LargestAllocationDuring(
                  [&] { Raised = MessageRaisedBy([&] { Bitmap.LoadHeadersFromStream(std::ref(Stream)); }); }),
              1u << 20);
    EXPECT_EQ(Raised, "Range check error");
    EXPECT_GT(Stream.Given, LIMIT);
    // The load can notice the excess only after reading it, so one further portion of up to 1 MiB
    // is allowed.
    EXPECT_LE(Stream.Given, LIMIT + (1u << 20)) << "the stream was read on past the limit";
    EXPECT_EQ(Bitmap.GetWidth(), 3u) << "the refused stream changed the picture";
    EXPECT_EQ(Bitmap.BM_Raw_Memory.GetSize(), 3 * 2 * 4);
}

}  // namespace
