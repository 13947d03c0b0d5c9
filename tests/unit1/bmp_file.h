#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Every header field of a file, defaulting to a 24-bit bitmap whose rows start right after the headers.
struct TFileFields {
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

class TFileBytes {
public:
    explicit TFileBytes(const TFileFields& Fields) {
        PutU16(Fields.bfType);
        PutU32(Fields.bfSize);
        PutU32(Fields.bfReserved);
        PutU32(Fields.bfOffBits);
        PutU32(Fields.biSize);
        PutU32(static_cast<std::uint32_t>(Fields.biWidth));
        PutU32(static_cast<std::uint32_t>(Fields.biHeight));
        PutU16(Fields.biPlanes);
        PutU16(Fields.biBitCount);
        PutU32(Fields.biCompression);
        PutU32(Fields.biSizeImage);
        PutU32(static_cast<std::uint32_t>(Fields.biXPelsPerMeter));
        PutU32(static_cast<std::uint32_t>(Fields.biYPelsPerMeter));
        PutU32(Fields.biClrUsed);
        PutU32(Fields.biClrImportant);
    }

    // Count bytes after the headers, all of one value.
    TFileBytes& Append(const std::size_t Count, const std::uint8_t Value) {
        FBytes.insert(FBytes.end(), Count, Value);
        return *this;
    }

    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

private:
    void PutU16(const std::uint16_t Value) {
        FBytes.push_back(static_cast<std::uint8_t>(Value));
        FBytes.push_back(static_cast<std::uint8_t>(Value >> 8));
    }
    void PutU32(const std::uint32_t Value) {
        for (int Shift = 0; Shift < 32; Shift += 8) FBytes.push_back(static_cast<std::uint8_t>(Value >> Shift));
    }

    std::vector<std::uint8_t> FBytes;
};

// A file of the given bytes in the temporary folder, named after the running test, removed at the end.
class TScratchFile {
public:
    TScratchFile(const std::string& Name, const std::vector<std::uint8_t>& Bytes) {
        const ::testing::TestInfo* const Test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Another build of these tests may run at the same time.
        std::string Stem = std::string("unit1_tests_") + std::to_string(std::random_device{}()) + "_" +
                           Test->test_suite_name() + "_" + Test->name() + "_" + Name;
        for (char& Character : Stem) {
            if (Character == '/') Character = '_';
        }
        FPath = std::filesystem::temp_directory_path() / Stem;
        std::ofstream Out(FPath, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
        Out.close();
        if (!Out) ADD_FAILURE() << "could not write the scratch file " << FPath;
    }
    ~TScratchFile() {
        std::error_code Ignored;
        std::filesystem::remove(FPath, Ignored);
    }
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    std::string Name() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};
