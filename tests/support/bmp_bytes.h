#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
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
    const auto Signed = [](const std::int32_t Value) { return std::uint64_t{static_cast<std::uint32_t>(Value)}; };
    // Each field's value and width in bytes, in file order.
    const std::pair<std::uint64_t, int> Layout[] = {
        {Fields.bfType, 2}, {Fields.bfSize, 4}, {Fields.bfReserved, 4}, {Fields.bfOffBits, 4},
        {Fields.biSize, 4}, {Signed(Fields.biWidth), 4}, {Signed(Fields.biHeight), 4},
        {Fields.biPlanes, 2}, {Fields.biBitCount, 2}, {Fields.biCompression, 4}, {Fields.biSizeImage, 4},
        {Signed(Fields.biXPelsPerMeter), 4}, {Signed(Fields.biYPelsPerMeter), 4},
        {Fields.biClrUsed, 4}, {Fields.biClrImportant, 4}};
    std::vector<std::uint8_t> Out;
    Out.reserve(54);
    for (const auto& [Value, Count] : Layout) AppendLittleEndian(Out, Value, Count);
    return Out;
}

// The unsigned little-endian number of Count bytes at Offset of any byte container (bytes or a string).
template <typename TBytes>
std::uint32_t LittleEndianAt(const TBytes& Bytes, const std::size_t Offset, const int Count) {
    std::uint32_t Value = 0;
    for (int Byte = Count; Byte-- > 0;)
        Value = Value << 8 | static_cast<std::uint8_t>(Bytes[Offset + static_cast<std::size_t>(Byte)]);
    return Value;
}

template <typename TBytes>
std::uint32_t U16At(const TBytes& Bytes, const std::size_t Offset) {
    return LittleEndianAt(Bytes, Offset, 2);
}

template <typename TBytes>
std::uint32_t U32At(const TBytes& Bytes, const std::size_t Offset) {
    return LittleEndianAt(Bytes, Offset, 4);
}
