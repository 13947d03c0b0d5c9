/*
 * Reads a bitmap's headers and, as far as they allow it, its pixel data, and turns what does not
 * fit together into findings ordered by header field. CheckBitmap runs one TCheck over a byte
 * source; Run calls the steps in a fixed order, because later ones use what earlier ones stored:
 * the parsed header, the compression entry, the pixel offset and the number of colour table
 * entries. A bad file header ends the run, and an error-level finding keeps the pixel data from
 * being examined with fields that give no usable layout. TCheck reads through Bytes, which clips a
 * request to the file's size.
 */
#include "bmpcheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bmplayout.h"

using namespace BmpLayout;

namespace {

// The kinds in the order of the fields they concern; findings are listed in this order.
constexpr std::array<TFindingKind, 16> KINDS{{
    {"not-a-bitmap", TCheckLevel::Error, "bfType biSize"},
    {"header-size", TCheckLevel::Error, "biSize"},
    {"file-size", TCheckLevel::Warning, "bfSize"},
    {"reserved", TCheckLevel::Warning, "bfReserved"},
    {"pixel-offset", TCheckLevel::Error, "bfOffBits"},
    {"planes", TCheckLevel::Warning, "biPlanes"},
    {"bit-count", TCheckLevel::Error, "biBitCount"},
    {"compression", TCheckLevel::Error, "biCompression biHeight biBitCount"},
    {"dimensions", TCheckLevel::Error, "biWidth biHeight"},
    {"image-size", TCheckLevel::Warning, "biSizeImage"},
    {"colour-table", TCheckLevel::Warning, "biClrUsed bfOffBits"},
    {"resolution", TCheckLevel::Warning, "biXPelsPerMeter biYPelsPerMeter"},
    {"truncated", TCheckLevel::Error, "bfSize biSizeImage"},
    {"trailing-bytes", TCheckLevel::Warning, "bfSize biSizeImage"},
    {"legacy-rows", TCheckLevel::Warning, "biSizeImage biWidth"},
    {"not-shown", TCheckLevel::Note, "biBitCount biCompression biSize"},
}};
// These names are bound to KINDS by position, so moving or inserting an entry there means changing
// the indices here too. They are references, not copies: Say stores the address, and the sort in
// Run subtracts KINDS.data() from it, which is defined only for elements of that array.
constexpr const TFindingKind& NOT_A_BITMAP = KINDS[0];
constexpr const TFindingKind& HEADER_SIZE = KINDS[1];
constexpr const TFindingKind& FILE_SIZE = KINDS[2];
constexpr const TFindingKind& RESERVED = KINDS[3];
constexpr const TFindingKind& PIXEL_OFFSET = KINDS[4];
constexpr const TFindingKind& PLANES = KINDS[5];
constexpr const TFindingKind& BIT_COUNT = KINDS[6];
constexpr const TFindingKind& COMPRESSION = KINDS[7];
constexpr const TFindingKind& DIMENSIONS = KINDS[8];
constexpr const TFindingKind& IMAGE_SIZE = KINDS[9];
constexpr const TFindingKind& COLOUR_TABLE = KINDS[10];
constexpr const TFindingKind& RESOLUTION = KINDS[11];
constexpr const TFindingKind& TRUNCATED = KINDS[12];
constexpr const TFindingKind& TRAILING_BYTES = KINDS[13];
constexpr const TFindingKind& LEGACY_ROWS = KINDS[14];
constexpr const TFindingKind& NOT_SHOWN = KINDS[15];

// Pixels per metre more than this far apart in the two directions are a stretch no picture is meant to have.
constexpr std::int64_t LARGEST_ASPECT = 100;
// The stored rows are read this much at a time where a finding needs them.
constexpr std::size_t READ_PIECE = std::size_t{1} << 16;

// Two overloads, one per signedness. A 32-bit argument would convert equally well to both and not
// compile, which is why callers widen such fields with std::uint64_t{...} first.
std::string Number(const std::uint64_t Value) { return std::to_string(Value); }
std::string Number(const std::int64_t Value) { return std::to_string(Value); }

std::string BitsPerPixel(const std::uint32_t BitCount) {
    return Number(std::uint64_t{BitCount}) + (BitCount == 1 ? " bit per pixel" : " bits per pixel");
}

// Works from the last byte down to the first, so the last ends up highest: bytes 36 04 with Width
// 2 give 0x04, then 0x0436 = 1078. The caller makes sure that Width bytes exist; more than 4 would
// not fit the result.
std::uint32_t LittleEndian(const std::uint8_t* const Bytes, const int Width) {
    std::uint32_t Value = 0;
    for (int Byte = Width; Byte-- > 0;) Value = Value << 8 | Bytes[Byte];
    return Value;
}

// The fields the checks read, from whichever header version the file has; a shorter header leaves the rest 0.
struct TInfo {
    // Points into HEADER_VERSIONS. Null until ParseInfo has filled the struct, so Core and the
    // steps after CheckFileHeader need that one to have succeeded.
    const THeaderVersion* Version = nullptr;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::uint32_t Planes = 0;
    std::uint32_t BitCount = 0;
    std::uint32_t Compression = 0;
    std::uint32_t SizeImage = 0;
    std::int32_t XPelsPerMeter = 0;
    std::int32_t YPelsPerMeter = 0;
    std::uint32_t ClrUsed = 0;
    std::array<std::uint32_t, 4> Masks{};  // red, green, blue, alpha
    std::uint32_t CsType = 0;
    std::uint32_t ProfileData = 0;
    std::uint32_t ProfileSize = 0;

    bool Core() const { return Version->Size == CORE_HEADER; }
    bool TopDown() const { return Height < 0; }
    // Height is 64 bits wide, so the negation also holds for the lowest 32-bit value: -2147483648
    // gives 2147483648 rows.
    std::uint64_t Rows() const { return static_cast<std::uint64_t>(Height < 0 ? -Height : Height); }
};

// Copies the header into a zeroed buffer as long as the longest version, so the fixed offsets
// below can be read whatever the header's length. A 16-byte header ends after biBitCount, and its
// compression, sizes and colour count come out as 0.
TInfo ParseInfo(const THeaderVersion& Version, std::span<const std::uint8_t> Header) {
    std::array<std::uint8_t, V5_HEADER> Bytes{};
    std::copy_n(Header.begin(), std::min<std::size_t>(Header.size(), Bytes.size()), Bytes.begin());
    const auto Field = [&Bytes](const std::size_t At, const int Width) { return LittleEndian(&Bytes[At], Width); };
    TInfo Info;
    Info.Version = &Version;
    // Width and height are unsigned 16-bit fields here, so such a picture is never top-down.
    // Compression stays 0, which CompressionOf finds as the OS/2 entry "none".
    if (Version.Size == CORE_HEADER) {
        Info.Width = Field(4, 2);
        Info.Height = Field(6, 2);
        Info.Planes = Field(8, 2);
        Info.BitCount = Field(10, 2);
        return Info;
    }
    // The cast to a signed 32-bit value comes before the widening, so that FF FF FF FF becomes -1
    // and not 4294967295.
    Info.Width = static_cast<std::int32_t>(Field(4, 4));
    Info.Height = static_cast<std::int32_t>(Field(8, 4));
    Info.Planes = Field(12, 2);
    Info.BitCount = Field(14, 2);
    Info.Compression = Field(16, 4);
    Info.SizeImage = Field(20, 4);
    Info.XPelsPerMeter = static_cast<std::int32_t>(Field(24, 4));
    Info.YPelsPerMeter = static_cast<std::int32_t>(Field(28, 4));
    Info.ClrUsed = Field(32, 4);
    // The size alone does not decide: the 64-byte OS/2 header is long enough too, but holds other
    // fields at these offsets. For a 40-byte header the masks follow it, and CheckMasks reads
    // them.
    if (Version.Family == TFamily::Windows && Version.Size >= MASKS_IN_HEADER) {
        for (std::size_t Mask = 0; Mask < 3; ++Mask) Info.Masks[Mask] = Field(40 + 4 * Mask, 4);
    }
    if (Version.Family == TFamily::Windows && Version.Size >= ALPHA_MASK_IN_HEADER) Info.Masks[3] = Field(52, 4);
    if (Version.Size == V5_HEADER) {
        Info.CsType = Field(CS_TYPE_AT, 4);
        Info.ProfileData = Field(PROFILE_DATA_AT, 4);
        Info.ProfileSize = Field(PROFILE_SIZE_AT, 4);
    }
    return Info;
}

const THeaderVersion* HeaderVersionOf(const std::uint32_t Size) {
    const auto Found = std::ranges::find(HEADER_VERSIONS, Size, &THeaderVersion::Size);
    return Found != HEADER_VERSIONS.end() ? &*Found : nullptr;
}

// The value means something only together with the header's family: 3 is BI_BITFIELDS behind a
// Windows header and Huffman 1D behind an OS/2 one. Null where the family has no such value.
const TCompression* CompressionOf(const TInfo& Info) {
    for (const TCompression& Compression : COMPRESSIONS) {
        if (Compression.Value == Info.Compression && Compression.Family == Info.Version->Family) return &Compression;
    }
    return nullptr;
}

// To be called only with a bit count found in BIT_COUNTS: a raw field of 0xFFFE would equal the
// filler NO_BIT_COUNT and be accepted. ANY_BIT_COUNT leaves out 0, which says that the pixel depth
// is in the embedded JPEG or PNG data.
bool Takes(const TCompression& Compression, const std::uint32_t BitCount) {
    return std::ranges::any_of(Compression.BitCounts, [BitCount](const std::uint16_t Allowed) {
        return Allowed == BitCount || (Allowed == ANY_BIT_COUNT && BitCount != 0);
    });
}

// What the check has learnt of the file so far, and what it says.
class TCheck {
public:
    explicit TCheck(TCheckedBytes& Bytes) : FBytes(Bytes), FSize(Bytes.Size()) {}

    std::vector<TFinding> Run();

private:
    void Say(const TFindingKind& Kind, std::string Text) { FFindings.push_back({&Kind, std::move(Text)}); }
    // Warnings do not count, so a file with a wrong bfSize, say, still has its pixel data checked.
    bool HasError() const {
        return std::ranges::any_of(FFindings,
                                   [](const TFinding& Found) { return Found.Level() == TCheckLevel::Error; });
    }
    std::vector<std::uint8_t> Bytes(std::uint64_t Offset, std::uint64_t Count);

    bool CheckFileHeader();
    void CheckInfoFields();
    void CheckColourTable();
    void CheckMasks();
    void CheckRows();
    void CheckRleStream();
    void CheckWholeStream();
    void CheckIndices(std::uint64_t RowLength, std::uint64_t Entries);
    void CheckEnd(std::uint64_t DataEnd);
    void NoteNotShown();

    TCheckedBytes& FBytes;
    // Taken once at construction; the bounds of the checks and reads rest on this one value.
    const std::uint64_t FSize;
    std::vector<TFinding> FFindings;
    std::uint32_t FDeclaredSize = 0;
    std::uint32_t FOffBits = 0;
    TInfo FInfo;
    // Null where the header's family does not define biCompression. That case is also an error
    // finding, so the steps that run only without errors may dereference it.
    const TCompression* FCompression = nullptr;
    // The entries the table is taken to have, after CheckColourTable has limited them to what the
    // pixels can name or to what fits before bfOffBits.
    std::uint64_t FTableEntries = 0;
    // Cleared, together with an error finding, where a field leaves the pixel data without a
    // usable place or layout. A faulty mask is an error but leaves this set, so Run asks HasError
    // as well.
    bool FDataCheckable = true;
};

// May return fewer bytes than asked: with a size of 100, 18 bytes from offset 90 give 10. Callers
// test the length or have already shown the range to lie in the file. The offset is tested first
// because FSize - Offset would wrap around for an offset past the end.
std::vector<std::uint8_t> TCheck::Bytes(const std::uint64_t Offset, const std::uint64_t Count) {
    if (Offset >= FSize) return {};
    std::vector<std::uint8_t> Read(static_cast<std::size_t>(std::min(Count, FSize - Offset)));
    FBytes.Read(Offset, Read);
    return Read;
}

// False where the file is no bitmap the rest could be checked against.
bool TCheck::CheckFileHeader() {
    // 18 bytes: the 14-byte file header and the info header's size field, which is needed before
    // the rest of that header can be measured. The tests below go from short to long, so each
    // index into Head comes after the length test that covers it.
    const std::vector<std::uint8_t> Head = Bytes(0, FILE_HEADER + 4);
    if (Head.size() < 2 || Head[0] != 'B' || Head[1] != 'M') {
        Say(NOT_A_BITMAP, Head.size() < 2 ? "the file has " + Number(FSize) + " bytes, and no \"BM\" at its start"
                                          : "the file does not start with \"BM\"");
        return false;
    }
    if (Head.size() < FILE_HEADER + 4) {
        Say(NOT_A_BITMAP, "the file has " + Number(FSize) + " bytes, shorter than its 14-byte file header and the "
                          "info header's size field");
        return false;
    }
    const std::uint32_t HeaderSize = LittleEndian(&Head[14], 4);
    const THeaderVersion* const Version = HeaderVersionOf(HeaderSize);
    if (Version == nullptr) {
        Say(HEADER_SIZE, "biSize is " + Number(std::uint64_t{HeaderSize}) +
                             ", no info header size the format defines (12, 16, 40, 52, 56, 64, 108, 124)");
        return false;
    }
    // From here on the whole info header is known to be in the file, which the ParseInfo call
    // below relies on.
    if (FSize < FILE_HEADER + HeaderSize) {
        Say(NOT_A_BITMAP, "the file has " + Number(FSize) + " bytes, shorter than its file header and " +
                              Number(std::uint64_t{HeaderSize}) + "-byte info header (" +
                              Number(FILE_HEADER + HeaderSize) + ")");
        return false;
    }
    FDeclaredSize = LittleEndian(&Head[2], 4);
    // Only a warning, and the checks go on with the real size. The field has 32 bits, so a file of
    // 4 GiB or more always differs from it.
    if (FDeclaredSize != FSize) {
        Say(FILE_SIZE, "declared " + Number(std::uint64_t{FDeclaredSize}) + " bytes; the file has " + Number(FSize));
    }
    // Two 16-bit reserved fields, read as one number.
    if (const std::uint32_t Reserved = LittleEndian(&Head[6], 4); Reserved != 0) {
        Say(RESERVED, "bfReserved is " + Number(std::uint64_t{Reserved}) + ", not 0");
    }
    FOffBits = LittleEndian(&Head[10], 4);
    FInfo = ParseInfo(*Version, Bytes(FILE_HEADER, HeaderSize));
    return true;
}

void TCheck::CheckInfoFields() {
    const TInfo& Info = FInfo;
    if (Info.Planes != 1) Say(PLANES, "biPlanes is " + Number(std::uint64_t{Info.Planes}) + ", not 1");
    const bool BitCountDefined = std::ranges::find(BIT_COUNTS, Info.BitCount) != BIT_COUNTS.end();
    if (!BitCountDefined) {
        Say(BIT_COUNT, "biBitCount is " + Number(std::uint64_t{Info.BitCount}) +
                           ", none the format defines (0, 1, 2, 4, 8, 16, 24, 32, 64)");
        FDataCheckable = false;
    }
    // The tests that follow are one chain, so at most one of them speaks, and those after the null
    // test can use FCompression.
    FCompression = CompressionOf(Info);
    if (FCompression == nullptr) {
        Say(COMPRESSION, "biCompression is " + Number(std::uint64_t{Info.Compression}) +
                             ", none the format defines for a " + std::string(Info.Version->Name) + " header");
        FDataCheckable = false;
    } else if (BitCountDefined && !Takes(*FCompression, Info.BitCount)) {
        Say(COMPRESSION, "biCompression " + Number(std::uint64_t{Info.Compression}) + " (" +
                             std::string(FCompression->Name) + ") does not fit biBitCount " +
                             Number(std::uint64_t{Info.BitCount}));
        FDataCheckable = false;
    } else if (Info.TopDown() && !FCompression->TopDownAllowed) {
        Say(COMPRESSION, "biHeight is " + Number(Info.Height) + ", a top-down picture, but it is compressed (" +
                             std::string(FCompression->Name) + "), which only bottom-up pictures may be");
        FDataCheckable = false;
    }
    // A width above 0 also keeps the row length above 0, by which CheckIndices and WholeRowsIn
    // divide.
    if (Info.Width <= 0 || Info.Height == 0) {
        Say(DIMENSIONS, "biWidth is " + Number(Info.Width) + " and biHeight " + Number(Info.Height) +
                            ": the width must be above 0 and the height not 0");
        FDataCheckable = false;
    }
    // Widened to 64 bits so that the products with LARGEST_ASPECT cannot overflow. A 0 in either
    // direction means no resolution is given and is passed over. 2835 by 20 is reported, since
    // 2835 > 100 × 20; a ratio of exactly 100 is not.
    const std::int64_t X = Info.XPelsPerMeter;
    const std::int64_t Y = Info.YPelsPerMeter;
    if (X < 0 || Y < 0) {
        Say(RESOLUTION, "biXPelsPerMeter is " + Number(X) + " and biYPelsPerMeter " + Number(Y) +
                            ": pixels per metre cannot be negative");
    } else if (X > 0 && Y > 0 && (X > LARGEST_ASPECT * Y || Y > LARGEST_ASPECT * X)) {
        Say(RESOLUTION, "biXPelsPerMeter is " + Number(X) + " and biYPelsPerMeter " + Number(Y) +
                            ": pixels more than " + Number(LARGEST_ASPECT) +
                            " times as wide as high, or as high as wide");
    }
}

// Places the colour table between the end of the headers and bfOffBits. Runs even after
// CheckInfoFields has found an error, so an unknown compression or bit count has to be allowed for
// here.
void TCheck::CheckColourTable() {
    const TInfo& Info = FInfo;
    const bool Indexed = Info.BitCount <= LARGEST_INDEXED && Info.BitCount > 0;
    const std::uint64_t Largest = Indexed ? std::uint64_t{1} << Info.BitCount : LARGEST_OPTIMISING_TABLE;
    // Only a 40-byte header is followed by separate masks; in longer Windows headers they are
    // fields and already counted in the size. BI_BITFIELDS thus moves the end of the headers from
    // 54 to 66.
    const bool MasksAfter = Info.Version->Size == INFO_HEADER && FCompression != nullptr;
    const std::uint64_t HeadersEnd = FILE_HEADER + Info.Version->Size + (MasksAfter ? FCompression->MaskBytes : 0);
    if (FOffBits < HeadersEnd) {
        Say(PIXEL_OFFSET, "bfOffBits is " + Number(std::uint64_t{FOffBits}) + ", inside the headers, which end at " +
                              Number(HeadersEnd));
        FDataCheckable = false;
        return;
    }
    if (FOffBits > FSize) {
        Say(PIXEL_OFFSET, "bfOffBits is " + Number(std::uint64_t{FOffBits}) + ", past the end of the file (" +
                              Number(FSize) + " bytes)");
        FDataCheckable = false;
        return;
    }
    // Without a known bit count there is no table to measure.
    if (std::ranges::find(BIT_COUNTS, Info.BitCount) == BIT_COUNTS.end()) return;
    if (Info.ClrUsed > Largest) {
        Say(COLOUR_TABLE, "biClrUsed is " + Number(std::uint64_t{Info.ClrUsed}) + ", more than the " + Number(Largest) +
                              " colours " + BitsPerPixel(Info.BitCount) + " can use");
        // Readers take no more entries than the pixels can name.
        FTableEntries = Largest;
        return;
    }
    // A biClrUsed of 0 means a full table for indexed pixels, such as 256 entries for 8 bits, and
    // no table for direct colours.
    FTableEntries = Info.ClrUsed != 0 ? Info.ClrUsed : Indexed ? Largest : 0;
    const std::uint64_t EntryBytes = Info.Core() ? 3 : 4;
    const std::uint64_t TableEnd = HeadersEnd + FTableEntries * EntryBytes;
    // With a 40-byte header and 8 bits the full table ends at 54 + 256 × 4 = 1078. If bfOffBits is
    // 1074, (1074 - 54) / 4 = 255 entries fit.
    if (FOffBits < TableEnd) {
        const std::uint64_t Fit = (FOffBits - HeadersEnd) / EntryBytes;
        // A table size the file states itself contradicts bfOffBits, which is an error. A size
        // only implied by the bit count is cut to what fits, with a warning, and CheckRows then
        // looks for indices beyond it.
        if (Info.ClrUsed != 0) {
            Say(PIXEL_OFFSET, "bfOffBits is " + Number(std::uint64_t{FOffBits}) + ", inside the colour table of " +
                                  Number(FTableEntries) + " entries, which ends at " + Number(TableEnd));
            FDataCheckable = false;
        } else {
            Say(COLOUR_TABLE, "the colour table of " + Number(FTableEntries) + " entries would end at " +
                                  Number(TableEnd) + ", past bfOffBits " + Number(std::uint64_t{FOffBits}) +
                                  ": only " + Number(Fit) + " fit");
            FTableEntries = Fit;
        }
    }
}

// Bit fields: each colour's mask one run of bits within the pixel, none empty, none overlapping another.
void TCheck::CheckMasks() {
    if (FCompression == nullptr || FCompression->MaskBytes == 0) return;
    // Run gets here only with bfOffBits at or past the end of the masks and within the file, so
    // they are there in full. BI_BITFIELDS stores three, which leaves alpha at 0;
    // BI_ALPHABITFIELDS stores four.
    if (FInfo.Version->Size == INFO_HEADER) {
        const std::vector<std::uint8_t> Masks = Bytes(FILE_HEADER + INFO_HEADER, FCompression->MaskBytes);
        for (std::size_t Mask = 0; Mask * 4 + 4 <= Masks.size(); ++Mask) {
            FInfo.Masks[Mask] = LittleEndian(&Masks[4 * Mask], 4);
        }
    }
    static constexpr std::array<std::string_view, 4> NAMES{"red", "green", "blue", "alpha"};
    const std::uint64_t PixelBits = FInfo.BitCount == 16 ? 0xFFFF : 0xFFFFFFFF;
    std::uint32_t Seen = 0;
    for (std::size_t Channel = 0; Channel < NAMES.size(); ++Channel) {
        const std::uint32_t Mask = FInfo.Masks[Channel];
        const bool Colour = Channel < 3;
        std::string Fault;
        // The first fault found is the one named. An empty mask is a fault for a colour but not
        // for alpha. Shifted down to bit 0, one run of bits plus 1 is a power of two: 0xF800
        // becomes 0x1F, and 0x20 has a single bit, while 0x5 gives 6, which has two.
        if (Mask == 0) {
            if (Colour) Fault = "is empty";
        } else if ((Mask & ~PixelBits) != 0) {
            Fault = "reaches past the pixel's " + Number(std::uint64_t{FInfo.BitCount}) + " bits";
        } else if (!std::has_single_bit((Mask >> std::countr_zero(Mask)) + 1)) {
            Fault = "is not one run of bits";
        } else if ((Mask & Seen) != 0) {
            Fault = "overlaps another";
        }
        // Faulty masks are added too, so a later channel that shares their bits is reported as
        // overlapping.
        Seen |= Mask;
        if (!Fault.empty()) {
            char Hex[16];
            std::snprintf(Hex, sizeof Hex, "%08X", Mask);
            Say(COMPRESSION, "the " + std::string(NAMES[Channel]) + " mask 0x" + Hex + " " + Fault);
        }
    }
}

void TCheck::CheckEnd(std::uint64_t DataEnd) {
    // A V5 header's profile may lie after the pixels; its bytes are the header's.
    if ((FInfo.CsType == EMBEDDED_PROFILE || FInfo.CsType == LINKED_PROFILE) && FInfo.ProfileSize != 0) {
        // ProfileData counts from the start of the info header, hence the 14 bytes added: data at
        // 424 of 100 bytes ends at byte 538. The larger end wins, as the profile may also lie
        // before the pixels. Headers other than V5 leave CsType 0 and skip this.
        DataEnd = std::max(DataEnd, FILE_HEADER + std::uint64_t{FInfo.ProfileData} + FInfo.ProfileSize);
    }
    // A file that ends before DataEnd gets no finding here; missing pixel data is for the callers
    // to report first.
    if (FSize > DataEnd) {
        Say(TRAILING_BYTES, Number(FSize - DataEnd) + " bytes after the pixel data, from byte " + Number(DataEnd) +
                                " to the end at " + Number(FSize) + ", that no header field accounts for");
    }
}

void TCheck::CheckRows() {
    const TInfo& Info = FInfo;
    const std::uint64_t Width = static_cast<std::uint64_t>(Info.Width);
    const TRowsExtent Extent = RowsExtentOf(FOffBits, Width, Info.Rows(), Info.BitCount, Info.SizeImage);
    // The format's own row length, each row filled up to 4 bytes; used only in the text, to set
    // against the legacy length.
    const std::uint64_t Padded = (Width * Info.BitCount + 31) / 32 * 4;
    // For 24 bits and a width of 5, the format pads 15 bytes to 16, while whole fill pixels make 8
    // × 3 = 24. With 2 rows, a biSizeImage of 48 marks the file as legacy, and 24 is used as its
    // row length from here on.
    if (Extent.Legacy) {
        Say(LEGACY_ROWS, "rows of " + Number(Extent.RowLength) + " bytes (12 × ⌈" + Number(Width) +
                             " / 4⌉, whole fill pixels), as biSizeImage " + Number(std::uint64_t{Info.SizeImage}) +
                             " says, where the format pads to " + Number(Padded));
    } else if (Info.SizeImage != 0 && Info.SizeImage != Extent.RowLength * Extent.Rows) {
        Say(IMAGE_SIZE, "biSizeImage declares " + Number(std::uint64_t{Info.SizeImage}) + " bytes; the " +
                            Number(Extent.Rows) + " rows of " + Number(Extent.RowLength) + " bytes take " +
                            Number(Extent.RowLength * Extent.Rows));
    }
    // Measured against the last row's pixels and not its padding, so a file that leaves that
    // padding off is not called truncated.
    if (FSize < Extent.PixelsEnd) {
        Say(TRUNCATED, CutShortText(Extent, FOffBits, FSize));
        return;
    }
    CheckEnd(Extent.End);
    // A full table has an entry for every value the bits can form, so the pixels are read only for
    // a shorter one. The first test also keeps the shift small.
    if (Info.BitCount <= LARGEST_INDEXED && FTableEntries < (std::uint64_t{1} << Info.BitCount)) {
        CheckIndices(Extent.RowLength, FTableEntries);
    }
}

// Indices past a short colour table: readers show them black, as colour 0, or refuse the file.
void TCheck::CheckIndices(const std::uint64_t RowLength, const std::uint64_t Entries) {
    const std::uint64_t Width = static_cast<std::uint64_t>(FInfo.Width);
    const std::uint32_t Bits = FInfo.BitCount;
    std::uint32_t Largest = 0;
    std::uint64_t Beyond = 0;
    // Reads whole rows at a time, so that each piece starts at a row start: rows of 100 bytes come
    // 655 to a piece. A row longer than READ_PIECE is read on its own.
    const std::uint64_t RowsPerPiece = std::max<std::uint64_t>(1, READ_PIECE / RowLength);
    for (std::uint64_t Row = 0; Row < FInfo.Rows(); Row += RowsPerPiece) {
        const std::vector<std::uint8_t> Piece = Bytes(FOffBits + Row * RowLength, RowsPerPiece * RowLength);
        for (std::uint64_t Start = 0; Start < Piece.size(); Start += RowLength) {
            // The second test is for a piece clipped at the end of the file, which can stop short
            // of a full row.
            for (std::uint64_t X = 0; X < Width && Start + (X * Bits) / 8 < Piece.size(); ++X) {
                const std::uint64_t Bit = X * Bits;
                const std::uint32_t Byte = Piece[static_cast<std::size_t>(Start + Bit / 8)];
                // The leftmost pixel sits in the highest bits. With 4 bits, pixel 2 starts at bit
                // 8 and is shifted down by 4, the high half of byte 1; pixel 3 starts at bit 12
                // and is shifted by 0, the low half.
                const std::uint32_t Index = (Byte >> (8 - Bits - Bit % 8)) & ((1u << Bits) - 1);
                if (Index >= Entries) {
                    ++Beyond;
                    Largest = std::max(Largest, Index);
                }
            }
        }
    }
    if (Beyond > 0) {
        Say(COLOUR_TABLE, Number(Beyond) + " pixels use colour indices beyond the table's " + Number(Entries) +
                              " entries, up to " + Number(std::uint64_t{Largest}));
    }
}

// Run-length data: a stream of runs, literal pieces, ends of lines, moves and one end of the bitmap, each of which
// must stay inside the picture.
void TCheck::CheckRleStream() {
    const std::uint64_t Width = static_cast<std::uint64_t>(FInfo.Width);
    const std::uint64_t Rows = FInfo.Rows();
    const std::uint32_t Bits = FInfo.BitCount;
    std::vector<std::uint8_t> Piece;
    std::uint64_t PieceStart = FOffBits;
    std::uint64_t At = FOffBits;
    // Gives the byte at At and steps on, loading a new piece once At has left the current one.
    // That also covers the jump over literal pixels, which may land far beyond the piece. At the
    // end of the file At stays put, so further calls keep giving nothing.
    const auto Next = [&]() -> std::optional<std::uint8_t> {
        if (At >= PieceStart + Piece.size()) {
            PieceStart = At;
            Piece = Bytes(At, READ_PIECE);
            if (Piece.empty()) return std::nullopt;
        }
        return Piece[static_cast<std::size_t>(At++ - PieceStart)];
    };
    std::uint64_t X = 0;
    std::uint64_t Y = 0;
    std::string Overrun;
    // Tests Count pixels from the current position and moves on. Only the first overrun is kept,
    // and X advances regardless, so the walk can go on to the marker. A Count of 0 tests the
    // position alone; a column equal to the width passes, as no pixel is put there.
    const auto Place = [&](const std::uint64_t Count) {
        if (Overrun.empty() && (Y >= Rows || X + Count > Width)) {
            Overrun = "at byte " + Number(At) + " the stream puts pixels at column " +
                      Number(Count ? X + Count - 1 : X) +
                      " of row " + Number(Y) + ", outside the " + Number(Width) + " × " + Number(Rows) + " picture";
        }
        X += Count;
    };
    while (true) {
        const std::optional<std::uint8_t> Count = Next();
        const std::optional<std::uint8_t> Value = Next();
        // The one place where running out of data is reported. The branches below that hit the end
        // use continue to get here, where both reads then fail.
        if (!Count || !Value) {
            Say(TRUNCATED, "the run-length data ends at byte " + Number(FSize) + " without its end-of-bitmap marker, "
                           "in row " + Number(Y) + " of " + Number(Rows));
            return;
        }
        if (*Count > 0) {
            Place(*Count);
            if (Bits == 24) {
                Next();  // a run's pixel is three bytes, of which Value is the first
                if (!Next()) continue;
            }
        } else if (*Value == 0) {
            // No position test here: an end of line after the last row leaves Y equal to Rows,
            // which is harmless as long as no pixels follow.
            X = 0;
            ++Y;
        } else if (*Value == 1) {
            break;
        } else if (*Value == 2) {
            const std::optional<std::uint8_t> Right = Next();
            const std::optional<std::uint8_t> Up = Next();
            if (!Right || !Up) continue;
            X += *Right;
            Y += *Up;
            // A move of 0 by 0 changes nothing and is not tested.
            if (*Right > 0 || *Up > 0) Place(0);
        } else {
            Place(*Value);
            // Rounded up to whole bytes, then to an even number: 5 pixels of 4 bits take 3 bytes
            // and 1 of padding, 3 pixels of 24 bits take 9 and 1. The bytes are skipped unread, as
            // only their number matters.
            const std::uint64_t Literal = (std::uint64_t{*Value} * Bits + 7) / 8;
            At += Literal + (Literal % 2);  // literal pieces end on a 16-bit boundary
        }
    }
    if (!Overrun.empty()) Say(COMPRESSION, Overrun);
    // bfOffBits + biSizeImage may take in padding after the marker.
    const std::uint64_t Declared = FOffBits + std::uint64_t{FInfo.SizeImage};
    // At now stands just past the marker. A declared end beyond the file is ignored, since the
    // marker has already shown the stream to be complete.
    CheckEnd(Declared <= FSize ? std::max(At, Declared) : At);
}

// JPEG, PNG and Huffman data are one block of biSizeImage bytes.
void TCheck::CheckWholeStream() {
    const std::uint64_t DataEnd = FOffBits + std::uint64_t{FInfo.SizeImage};
    if (FInfo.SizeImage == 0) {
        // A warning and not an error, so NoteNotShown still adds its note for such a file.
        Say(IMAGE_SIZE, "biSizeImage is 0, but the " + std::string(FCompression->Name) +
                            " data's size is needed to find its end");
        return;
    }
    if (FSize < DataEnd) {
        Say(TRUNCATED, "the " + std::string(FCompression->Name) + " data of biSizeImage " +
                           Number(std::uint64_t{FInfo.SizeImage}) + " bytes ends at byte " + Number(DataEnd) +
                           "; the file ends at " + Number(FSize) + ": " + Number(DataEnd - FSize) + " bytes missing");
        return;
    }
    CheckEnd(DataEnd);
}

// The viewer shows uncompressed 24-bit rows behind a header of 40 bytes or more; any other well-formed file it
// leaves blank.
void TCheck::NoteNotShown() {
    // Past this line FCompression is not null, because an unknown compression is an error.
    if (HasError()) return;
    const TInfo& Info = FInfo;
    const bool Shown = Info.BitCount == 24 && Info.Compression == 0 && Info.Version->Size >= INFO_HEADER;
    if (Shown) return;
    std::string Why;
    if (Info.Version->Size < INFO_HEADER) {
        Why = "its " + std::string(Info.Version->Name) + " header is shorter than the 40 bytes it reads";
    } else if (FCompression->Stream != TStream::Rows) {
        // The reasons are tried in order, so the last branch is left with uncompressed rows behind
        // a long enough header. There a compression other than 0 can only be one of the two bit
        // field kinds.
        Why = "it is compressed (" + std::string(FCompression->Name) + ")";
    } else {
        Why = "it has " + BitsPerPixel(Info.BitCount);
        if (Info.Compression != 0) Why += " in bit fields (" + std::string(FCompression->Name) + ")";
    }
    Say(NOT_SHOWN, "bmpviewer shows only uncompressed 24-bit bitmaps, and this one it does not: " + Why);
}

std::vector<TFinding> TCheck::Run() {
    // Without a valid file header FInfo has no Version, and the steps below would dereference
    // null.
    if (!CheckFileHeader()) return std::move(FFindings);
    CheckInfoFields();
    CheckColourTable();
    if (FDataCheckable) CheckMasks();
    // Faulty masks are found only in the step just before, hence the second look for errors. The
    // kind of stream then picks the one check that fits the pixel data.
    if (FDataCheckable && !HasError()) {
        switch (FCompression->Stream) {
            case TStream::Rows: CheckRows(); break;
            case TStream::Rle: CheckRleStream(); break;
            case TStream::Whole: CheckWholeStream(); break;
        }
    }
    NoteNotShown();
    // In the order of the fields they concern, as the kinds are listed.
    std::ranges::stable_sort(FFindings, {}, [](const TFinding& Found) { return Found.Kind - KINDS.data(); });
    // Moves the list out of the member, so Run is good for one call per object.
    return std::move(FFindings);
}

}  // namespace

// Needs FileSize below PixelsEnd, or the unsigned difference wraps. With rows of 8 bytes holding 6
// of pixels, 4 rows from byte 54 have their pixels end at 84; a file of 70 bytes lacks 14 bytes
// and, with (70 - 54) / 8 = 2 whole rows, 2 of 4 rows.
std::string CutShortText(const TRowsExtent& Extent, const std::uint64_t OffBits, const std::uint64_t FileSize) {
    return "the pixel rows end at byte " + Number(Extent.PixelsEnd) + "; the file ends at " + Number(FileSize) + ": " +
           Number(Extent.PixelsEnd - FileSize) + " bytes and " +
           Number(Extent.Rows - Extent.WholeRowsIn(FileSize, OffBits)) +
           " of " + Number(Extent.Rows) + " rows missing";
}

std::string_view LevelName(const TCheckLevel Level) {
    switch (Level) {
        case TCheckLevel::Error: return "error";
        case TCheckLevel::Warning: return "warning";
        case TCheckLevel::Note: return "note";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

// Compares whole words, so that biSize does not match a kind that lists only biSizeImage.
bool TFinding::Concerns(const std::string_view Name) const {
    std::string_view Fields = Kind->Fields;
    while (!Fields.empty()) {
        // The last word has no space after it; find then gives npos, which is cut to the length.
        // The same limit below keeps remove_prefix from going past the end, which would be
        // undefined.
        const std::size_t End = std::min(Fields.find(' '), Fields.size());
        if (Fields.substr(0, End) == Name) return true;
        Fields.remove_prefix(std::min(End + 1, Fields.size()));
    }
    return false;
}

// The span refers to a constant with static storage, so it stays valid for the whole run, as do
// the Kind pointers in findings.
std::span<const TFindingKind> FindingKinds() { return KINDS; }

// Has no bounds test of its own; TCheck::Bytes has already limited the range to Size().
void TCheckedMemory::Read(const std::uint64_t Offset, const std::span<std::uint8_t> Into) {
    std::memcpy(Into.data(), FBytes.data() + Offset, Into.size());
}

void TCheckedFile::Read(const std::uint64_t Offset, const std::span<std::uint8_t> Into) {
    FFile.ReadExactlyAt(Into.data(), Into.size(), Offset);
}

// The findings own their texts and point only into KINDS, so they may outlive both the TCheck and
// Bytes.
std::vector<TFinding> CheckBitmap(TCheckedBytes& Bytes) { return TCheck(Bytes).Run(); }
