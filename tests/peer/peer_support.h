#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rgraphics.h"
#include "scratch_dir.h"

// The pixels an encoder was given for one fixture, 0xRRGGBB each, rows top-down.
struct TExpectedPicture {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint32_t> Rgb;

    std::uint32_t At(const std::uint32_t X, const std::uint32_t Y) const { return Rgb[std::size_t{Y} * Width + X]; }
};

// A 24-bit fixture. Twin is the bottom-up file Pillow wrote for the same picture: what a save must reproduce.
struct TTrueColourCase {
    std::string Stem;
    std::string Twin;
    bool TopDown = false;
};

// A fixture of another depth, which a load must refuse.
struct TOtherDepthCase {
    std::string Stem;
    std::uint16_t BitCount = 0;
};

// gtest shows a case by its fixture's name, not as raw bytes.
inline void PrintTo(const TTrueColourCase& Case, std::ostream* Out) { *Out << Case.Stem; }
inline void PrintTo(const TOtherDepthCase& Case, std::ostream* Out) { *Out << Case.Stem; }

std::vector<TTrueColourCase> TrueColourCases();
std::vector<TOtherDepthCase> OtherDepthCases();

std::string BmpPath(const std::string& Stem);
// Throws std::runtime_error naming the file when it is missing or malformed.
TExpectedPicture ReadExpected(const std::string& Stem);

std::string Hex(std::uint32_t Value, int Digits);

// Lists the pixels where Actual(X, Y) differs from Expected(X, Y) (the first few, and how many).
template <typename TActual, typename TExpected>
::testing::AssertionResult SamePixels(const std::string& What, const std::uint32_t Width, const std::uint32_t Height,
                                      TActual Actual, TExpected Expected, const int Digits) {
    constexpr int MAX_LISTED = 8;
    int Mismatches = 0;
    std::string Listed;
    for (std::uint32_t Y = 0; Y < Height; ++Y) {
        for (std::uint32_t X = 0; X < Width; ++X) {
            const std::uint32_t Got = Actual(X, Y);
            const std::uint32_t Want = Expected(X, Y);
            if (Got == Want) continue;
            if (++Mismatches <= MAX_LISTED)
                Listed += "\n  pixel (" + std::to_string(X) + ", " + std::to_string(Y) + "): expected " +
                          Hex(Want, Digits) + ", got " + Hex(Got, Digits);
        }
    }
    if (Mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << What << ": " << Mismatches << " of " << Width * Height
                                         << " pixels differ" << Listed;
}

// The fixture Stem loaded by the model and saved again into Scratch; the saved file's name.
std::string SavedCopy(const std::string& Stem, const TScratchDir& Scratch);

// Test names for gtest: the fixture's stem.
struct TStemName {
    template <typename TParam>
    std::string operator()(const ::testing::TestParamInfo<TParam>& Info) const {
        return Info.param.Stem;
    }
};
