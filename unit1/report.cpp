/*
 * Turns a bitmap's headers into the lines of text shown to the user. The two field tables drive
 * the listing: each entry is read from its header and formatted in table order, so a field added
 * to a table gains a line here. The size lines come last, computed from the bitmap.
 */
#include "report.h"

#include <cstdint>
#include <type_traits>

namespace {

std::string Hex4(const std::uint16_t Value) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string Text(4, '0');
    for (std::size_t Digit = 0; Digit < Text.size(); ++Digit) {
        // Fills from the right, lowest four bits first: 0x4D42 puts '2' at index 3 and '4' at
        // index 0.
        Text[Text.size() - 1 - Digit] = DIGITS[(Value >> (4 * Digit)) & 0xFu];
    }
    return Text;
}

// Wraps like two's-complement 64-bit arithmetic instead of overflowing on a nonsensical file size.
std::int64_t SizeWithoutHeader(const TBitmap& Bitmap) {
    // A file size smaller than the headers comes out negative.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(Bitmap.BM_FileSize) - FILE_HEADER_SIZE -
                                     Bitmap.BitmapInfoHeader.biSize);
}

// "NAME = VALUE": the magic as the four hex digits of its 16 bits, every other field in decimal with its sign.
template <typename TField>
std::string FieldLine(const TField& Field, const typename TField::Header& Header) {
    const std::string Name = std::string(Field.Name) + " = ";
    // Member pointers of unrelated types may not compare at all, so the type is tested at compile
    // time; the run-time test then separates the magic from other fields sharing its type.
    if constexpr (std::is_same_v<TField, std::remove_const_t<decltype(MAGIC_FIELD)>>) {
        if (Field.Member == MAGIC_FIELD.Member) return Name + Hex4(Field.In(Header));
    }
    return Name + std::to_string(Field.In(Header));
}

template <typename TFields, typename THeader>
void AddFieldLines(std::vector<std::string>& Lines, const TFields& Fields, const THeader& Header) {
    ForEachHeaderField(Fields, [&](const auto& Field) { Lines.push_back(FieldLine(Field, Header)); });
}

}  // namespace

std::vector<std::string> HeaderReportLines(const TBitmap& Bitmap) {
    std::vector<std::string> Lines{"BITMAPFILEHEADER", "================"};
    AddFieldLines(Lines, FILE_HEADER_FIELDS, Bitmap.BitmapFileHeader);
    Lines.insert(Lines.end(), {" ", "BITMAPINFOHEADER", "================"});
    AddFieldLines(Lines, INFO_HEADER_FIELDS, Bitmap.BitmapInfoHeader);
    Lines.insert(Lines.end(), {
        " ",
        "FileSize (Raw) = " + std::to_string(Bitmap.BM_FileSize),
        "FileSize (Raw without Header) = " + std::to_string(SizeWithoutHeader(Bitmap)),
        "DataSize ((W+F)*H*3) = " + std::to_string(DataSize(Bitmap.GetWidth(), Bitmap.GetHeight())),
    });
    return Lines;
}
