#pragma once

#include <cstdint>
#include <vector>

#include "bmp_bytes.h"

// Builds BMP files byte by byte for tests, independently of the model's writer.
struct TBmpFields {
    std::int32_t Width = 1;
    std::int32_t Height = 1;
    std::uint16_t Magic = 0x4D42;
    std::uint16_t BitCount = 24;
    std::uint32_t Compression = 0;
    std::uint32_t InfoSize = 40;
    std::uint32_t Reserved = 0;
    std::uint32_t ClrUsed = 0;
    std::uint32_t ClrImportant = 0;
    std::int64_t RowLength = -1;  // -1: padded to a multiple of 4 bytes
    std::int64_t SizeImage = -1;  // -1: RowLength * rows
    std::int64_t OffBits = -1;    // -1: right after the headers
};

// Stored bytes of pixel (x, y), y = 0 the top row; distinct enough to show swaps, flips and strides.
inline std::uint8_t SampleByte(int X, int Y, int Channel) {
    return static_cast<std::uint8_t>(X * 37 + Y * 101 + Channel * 71 + 13);
}

inline std::vector<std::uint8_t> BuildBmp(const TBmpFields& Fields) {
    const bool TopDown = Fields.Height < 0;
    const int Rows = TopDown ? -Fields.Height : Fields.Height;
    const int Columns = Fields.Width > 0 ? Fields.Width : 0;
    const std::int64_t RowLength = Fields.RowLength >= 0 ? Fields.RowLength : (3 * Columns + 3) / 4 * 4;
    const std::uint32_t SizeImage = static_cast<std::uint32_t>(Fields.SizeImage >= 0 ? Fields.SizeImage : RowLength * Rows);
    const std::uint32_t OffBits = static_cast<std::uint32_t>(Fields.OffBits >= 0 ? Fields.OffBits : 14 + Fields.InfoSize);

    TBmpHeaderFields Header;
    Header.bfType = Fields.Magic;
    Header.bfSize = OffBits + SizeImage;
    Header.bfReserved = Fields.Reserved;
    Header.bfOffBits = OffBits;
    Header.biSize = Fields.InfoSize;
    Header.biWidth = Fields.Width;
    Header.biHeight = Fields.Height;
    Header.biBitCount = Fields.BitCount;
    Header.biCompression = Fields.Compression;
    Header.biSizeImage = SizeImage;
    Header.biXPelsPerMeter = 2835;
    Header.biYPelsPerMeter = 2835;
    Header.biClrUsed = Fields.ClrUsed;
    Header.biClrImportant = Fields.ClrImportant;
    std::vector<std::uint8_t> Bytes = HeaderBytes(Header);
    Bytes.resize(OffBits, 0);
    for (int StoredRow = 0; StoredRow < Rows; ++StoredRow) {
        const int Y = TopDown ? StoredRow : Rows - 1 - StoredRow;
        const std::size_t RowStart = Bytes.size();
        for (int X = 0; X < Columns; ++X)
            for (int Channel = 0; Channel < 3; ++Channel) Bytes.push_back(SampleByte(X, Y, Channel));
        Bytes.resize(RowStart + static_cast<std::size_t>(RowLength), 0);
    }
    return Bytes;
}

// The packed word the model should hold for stored bytes B0, B1, B2.
inline std::uint32_t ExpectedWord(std::uint8_t B0, std::uint8_t B1, std::uint8_t B2) {
    return std::uint32_t{B0} | std::uint32_t{B1} << 8 | std::uint32_t{B2} << 16 | ((B0 + B1 + B2) / 3u) << 24;
}

inline std::uint32_t ExpectedWordAt(int X, int Y) {
    return ExpectedWord(SampleByte(X, Y, 0), SampleByte(X, Y, 1), SampleByte(X, Y, 2));
}
