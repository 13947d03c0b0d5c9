#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The tests' own statement of the format's sizes, kept apart from the model's: the two headers' bytes, and the
// bytes of a stored row of Width 24-bit pixels, 3 a pixel padded to a multiple of 4.
inline constexpr std::size_t FILE_HEADER_BYTES = 14;
inline constexpr std::size_t HEADER_BYTES = 54;

constexpr std::uint64_t RowBytes(const std::uint64_t Width) { return (3 * Width + 3) / 4 * 4; }

inline void AppendLittleEndian(std::vector<std::uint8_t>& Out, const std::uint64_t Value, const int Count) {
    for (int Byte = 0; Byte < Count; ++Byte) Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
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
