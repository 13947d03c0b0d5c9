#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_bytes.h"

class TFileBytes {
public:
    explicit TFileBytes(const TBmpHeaderFields& Fields) : FBytes(HeaderBytes(Fields)) {}

    // Count bytes after the headers, all of one value.
    TFileBytes& Append(const std::size_t Count, const std::uint8_t Value) {
        FBytes.insert(FBytes.end(), Count, Value);
        return *this;
    }

    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

private:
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
