#pragma once

#include <cstdint>
#include <vector>

// Every header field of a BMP file; by default a 24-bit bitmap whose rows start right after the headers.
struct TBmpHeaderFields {
    std::uint16_t bfType = 19778;
    std::uint32_t bfSize = 0;
    std::uint32_t bfReserved = 0;
    std::uint32_t bfOffBits = 54;
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 24;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

inline void AppendLittleEndian(std::vector<std::uint8_t>& Out, const std::uint64_t Value, const int Count) {
    for (int Byte = 0; Byte < Count; ++Byte) Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
}

// The 54 header bytes, written here rather than by the model so that tests do not check it against itself.
inline std::vector<std::uint8_t> HeaderBytes(const TBmpHeaderFields& Fields) {
    std::vector<std::uint8_t> Out;
    Out.reserve(54);
    AppendLittleEndian(Out, Fields.bfType, 2);
    AppendLittleEndian(Out, Fields.bfSize, 4);
    AppendLittleEndian(Out, Fields.bfReserved, 4);
    AppendLittleEndian(Out, Fields.bfOffBits, 4);
    AppendLittleEndian(Out, Fields.biSize, 4);
    AppendLittleEndian(Out, static_cast<std::uint32_t>(Fields.biWidth), 4);
    AppendLittleEndian(Out, static_cast<std::uint32_t>(Fields.biHeight), 4);
    AppendLittleEndian(Out, Fields.biPlanes, 2);
    AppendLittleEndian(Out, Fields.biBitCount, 2);
    AppendLittleEndian(Out, Fields.biCompression, 4);
    AppendLittleEndian(Out, Fields.biSizeImage, 4);
    AppendLittleEndian(Out, static_cast<std::uint32_t>(Fields.biXPelsPerMeter), 4);
    AppendLittleEndian(Out, static_cast<std::uint32_t>(Fields.biYPelsPerMeter), 4);
    AppendLittleEndian(Out, Fields.biClrUsed, 4);
    AppendLittleEndian(Out, Fields.biClrImportant, 4);
    return Out;
}
