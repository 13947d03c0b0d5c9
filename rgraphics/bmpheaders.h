#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

// The file's two headers as the bitmap holds them, and the one table of their fields that the load, the save,
// the report and bmpreport walk.

struct TBitmapFileHeader {
    std::uint16_t bfType = 0;
    std::uint32_t bfSize = 0;
    std::uint32_t bfReserved = 0;
    std::uint32_t bfOffBits = 0;
};

// The file header without its magic, as the writer puts it after the bytes 'B' and 'M'.
struct TBitmapFileHeader2 {
    std::uint32_t bfSize = 0;
    std::uint32_t bfReserved = 0;
    std::uint32_t bfOffBits = 0;
};

struct TBitmapInfoHeader {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

inline constexpr std::size_t FILE_HEADER_SIZE = 14;
inline constexpr std::size_t INFO_HEADER_SIZE = 40;
inline constexpr std::size_t HEADERS_SIZE = FILE_HEADER_SIZE + INFO_HEADER_SIZE;
inline constexpr std::uint16_t BITMAP_MAGIC = 19778;  // "BM"

// One header field: its name, its offset from the start of the file, and the member of THeader that holds it,
// whose type gives its width and signedness. Every field is little-endian.
template <typename THeader, typename TValue>
struct THeaderField {
    using Header = THeader;
    using Value = TValue;
    static constexpr std::size_t WIDTH = sizeof(TValue);
    static constexpr bool SIGNED = std::is_signed_v<TValue>;

    std::string_view Name;
    std::size_t Offset;
    TValue THeader::*Member;

    constexpr TValue& In(THeader& Held) const { return Held.*Member; }
    constexpr const TValue& In(const THeader& Held) const { return Held.*Member; }
};

template <typename THeader, typename TValue>
constexpr THeaderField<THeader, TValue> HeaderField(const std::string_view Name, const std::size_t Offset,
                                                   TValue THeader::*const Member) {
    return {Name, Offset, Member};
}

// The fields in file order.
inline constexpr std::tuple FILE_HEADER_FIELDS{
    HeaderField("bfType", 0, &TBitmapFileHeader::bfType),
    HeaderField("bfSize", 2, &TBitmapFileHeader::bfSize),
    HeaderField("bfReserved", 6, &TBitmapFileHeader::bfReserved),
    HeaderField("bfOffBits", 10, &TBitmapFileHeader::bfOffBits),
};

inline constexpr std::tuple INFO_HEADER_FIELDS{
    HeaderField("biSize", 14, &TBitmapInfoHeader::biSize),
    HeaderField("biWidth", 18, &TBitmapInfoHeader::biWidth),
    HeaderField("biHeight", 22, &TBitmapInfoHeader::biHeight),
    HeaderField("biPlanes", 26, &TBitmapInfoHeader::biPlanes),
    HeaderField("biBitCount", 28, &TBitmapInfoHeader::biBitCount),
    HeaderField("biCompression", 30, &TBitmapInfoHeader::biCompression),
    HeaderField("biSizeImage", 34, &TBitmapInfoHeader::biSizeImage),
    HeaderField("biXPelsPerMeter", 38, &TBitmapInfoHeader::biXPelsPerMeter),
    HeaderField("biYPelsPerMeter", 42, &TBitmapInfoHeader::biYPelsPerMeter),
    HeaderField("biClrUsed", 46, &TBitmapInfoHeader::biClrUsed),
    HeaderField("biClrImportant", 50, &TBitmapInfoHeader::biClrImportant),
};

// bfType, which holds the two letters "BM" and no number.
inline constexpr auto MAGIC_FIELD = std::get<0>(FILE_HEADER_FIELDS);

// Calls Visit with each field of Fields, in file order.
template <typename TFields, typename TVisit>
constexpr void ForEachHeaderField(const TFields& Fields, TVisit&& Visit) {
    std::apply([&Visit](const auto&... Field) { (Visit(Field), ...); }, Fields);
}

// Each header's fields follow one another without a gap from Start to End.
template <typename TFields>
constexpr bool FieldsFill(const TFields& Fields, const std::size_t Start, const std::size_t End) {
    std::size_t Next = Start;
    bool Packed = true;
    ForEachHeaderField(Fields, [&](const auto& Field) {
        Packed = Packed && Field.Offset == Next;
        Next = Field.Offset + Field.WIDTH;
    });
    return Packed && Next == End;
}
static_assert(FieldsFill(FILE_HEADER_FIELDS, 0, FILE_HEADER_SIZE));
static_assert(FieldsFill(INFO_HEADER_FIELDS, FILE_HEADER_SIZE, HEADERS_SIZE));
