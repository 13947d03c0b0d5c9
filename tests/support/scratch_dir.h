#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TScratchDir {
public:
    TScratchDir() {
        std::random_device Random;
        FPath = std::filesystem::temp_directory_path() /
                ("bmpv-test-" + std::to_string(Random()) + "-" + std::to_string(Random()));
        std::filesystem::create_directories(FPath);
    }
    ~TScratchDir() {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    std::string File(const std::string& Name) const { return (FPath / Name).string(); }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

inline std::vector<std::uint8_t> ReadBytes(const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    if (!In) throw std::runtime_error("cannot open " + FileName);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}
