#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bmp_bytes.h"

// A BMP file as a test wants it: every header field by its name in the file, in file order, and the length of a
// stored row; by default a good 24-bit file whose rows follow the headers. Files are built byte by byte here,
// independently of the model's writer, so that tests do not check it against itself.
struct TBmpFields {
    std::uint16_t bfType = 0x4D42;
    std::optional<std::uint32_t> bfSize = std::nullopt;  // by default bfOffBits + biSizeImage
    std::uint32_t bfReserved = 0;
    std::optional<std::uint32_t> bfOffBits = std::nullopt;  // by default right after the headers
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 1;
    std::int32_t biHeight = 1;  // negative: the rows are stored top row first
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 24;
    std::uint32_t biCompression = 0;
    std::optional<std::uint32_t> biSizeImage = std::nullopt;  // by default the rows' bytes, modulo 2^32
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
    std::optional<std::uint64_t> RowLength = std::nullopt;  // a stored row's bytes; by default RowBytes(biWidth)
};

// Stored bytes of pixel (x, y), y = 0 the top row; distinct enough to show swaps, flips and strides.
inline std::uint8_t SampleByte(const std::int64_t X, const std::int64_t Y, const int Channel) {
    return static_cast<std::uint8_t>(X * 37 + Y * 101 + Channel * 71 + 13);
}

// Where a built file's rows go.
struct TBmpLayout {
    std::uint64_t Columns;
    std::uint64_t Rows;
    std::uint64_t RowLength;
    std::uint32_t OffBits;
};

inline TBmpLayout BmpLayoutOf(const TBmpFields& Fields) {
    const std::uint64_t Columns = Fields.biWidth > 0 ? static_cast<std::uint64_t>(Fields.biWidth) : 0;
    const std::int64_t Height = Fields.biHeight;
    return {Columns, static_cast<std::uint64_t>(Height < 0 ? -Height : Height),
            Fields.RowLength.value_or(RowBytes(Columns)),
            Fields.bfOffBits.value_or(static_cast<std::uint32_t>(FILE_HEADER_BYTES + Fields.biSize))};
}

// The header bytes alone, the fields left open filled in as for the whole file, then After as it is:
// a file that claims more than it holds, or no pixel at all.
inline std::vector<std::uint8_t> BmpHeaders(const TBmpFields& Fields, const std::vector<std::uint8_t>& After = {}) {
    const TBmpLayout Layout = BmpLayoutOf(Fields);
    const auto RowsBytes = static_cast<std::uint32_t>(Layout.RowLength * Layout.Rows);
    const std::uint32_t SizeImage = Fields.biSizeImage.value_or(RowsBytes);
    const auto Signed = [](const std::int32_t Value) { return std::uint64_t{static_cast<std::uint32_t>(Value)}; };
    // Each field's value and width in bytes, in file order.
    const std::pair<std::uint64_t, int> FIELDS[] = {
        {Fields.bfType, 2}, {Fields.bfSize.value_or(Layout.OffBits + SizeImage), 4}, {Fields.bfReserved, 4},
        {Layout.OffBits, 4}, {Fields.biSize, 4}, {Signed(Fields.biWidth), 4}, {Signed(Fields.biHeight), 4},
        {Fields.biPlanes, 2}, {Fields.biBitCount, 2}, {Fields.biCompression, 4}, {SizeImage, 4},
        {Signed(Fields.biXPelsPerMeter), 4}, {Signed(Fields.biYPelsPerMeter), 4}, {Fields.biClrUsed, 4},
        {Fields.biClrImportant, 4}};
    std::vector<std::uint8_t> Bytes;
    Bytes.reserve(HEADER_BYTES + After.size());
    for (const auto& [Value, Count] : FIELDS) AppendLittleEndian(Bytes, Value, Count);
    Bytes.insert(Bytes.end(), After.begin(), After.end());
    return Bytes;
}

// The whole file: the headers, zeros up to bfOffBits, then every stored row, zero-padded to its length. The
// pixels' stored bytes come from Pixels (3 a pixel, top row first) or, where none are given, from SampleByte.
inline std::vector<std::uint8_t> BuildBmp(const TBmpFields& Fields, const std::vector<std::uint8_t>& Pixels = {}) {
    const TBmpLayout Layout = BmpLayoutOf(Fields);
    const std::uint64_t PixelBytes = 3 * Layout.Columns;
    if (!Pixels.empty() && Pixels.size() != PixelBytes * Layout.Rows)
        throw std::invalid_argument("BuildBmp: the pixels do not fill the picture");
    std::vector<std::uint8_t> Bytes = BmpHeaders(Fields);
    Bytes.reserve(static_cast<std::size_t>(Layout.OffBits + Layout.RowLength * Layout.Rows));
    Bytes.resize(Layout.OffBits, 0);
    const bool TopDown = Fields.biHeight < 0;
    for (std::uint64_t StoredRow = 0; StoredRow < Layout.Rows; ++StoredRow) {
        const std::uint64_t Y = TopDown ? StoredRow : Layout.Rows - 1 - StoredRow;
        const std::size_t RowStart = Bytes.size();
        if (Pixels.empty()) {
            for (std::uint64_t X = 0; X < Layout.Columns; ++X)
                for (int Channel = 0; Channel < 3; ++Channel)
                    Bytes.push_back(SampleByte(static_cast<std::int64_t>(X), static_cast<std::int64_t>(Y), Channel));
        } else {
            const auto First = Pixels.begin() + static_cast<std::ptrdiff_t>(Y * PixelBytes);
            Bytes.insert(Bytes.end(), First, First + static_cast<std::ptrdiff_t>(PixelBytes));
        }
        Bytes.resize(RowStart + static_cast<std::size_t>(Layout.RowLength), 0);
    }
    return Bytes;
}

// The packed word the model should hold for stored bytes B0, B1, B2: the bytes, then their mean rounded down.
inline std::uint32_t ExpectedWord(const std::uint8_t B0, const std::uint8_t B1, const std::uint8_t B2) {
    return std::uint32_t{B0} | std::uint32_t{B1} << 8 | std::uint32_t{B2} << 16 | ((B0 + B1 + B2) / 3u) << 24;
}

// The word of pixel (X, Y) of a file whose rows come from SampleByte.
inline std::uint32_t ExpectedWordAt(const std::int64_t X, const std::int64_t Y) {
    return ExpectedWord(SampleByte(X, Y, 0), SampleByte(X, Y, 1), SampleByte(X, Y, 2));
}
