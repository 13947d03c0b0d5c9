#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// Test names are UTF-8, as the model's are; on Windows a plain narrow path would read them in the
// system's ANSI code page instead.
inline std::filesystem::path PathOf(const std::string& Utf8Name) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(Utf8Name.begin(), Utf8Name.end()));
#else
    return std::filesystem::path(Utf8Name);
#endif
}

inline std::string Utf8Of(const std::filesystem::path& Path) {
#ifdef _WIN32
    const std::u8string Text = Path.u8string();
    return {Text.begin(), Text.end()};
#else
    return Path.string();
#endif
}

// A fresh folder of its own under the system's temporary folder, removed with everything in it.
class TScratchDir {
public:
    TScratchDir() {
        std::random_device Random;
        // Made here or not at all: a folder of that name already there may be another test's. The name is
        // short, as messages that quote a path in it must fit a dialog's line.
        do {
            char Name[16];
            std::snprintf(Name, sizeof Name, "bmpv-%08x", static_cast<unsigned>(Random()));
            FPath = std::filesystem::temp_directory_path() / Name;
        } while (!std::filesystem::create_directory(FPath));
    }
    ~TScratchDir() {
        std::error_code Ignored;
        // Windows deletes no file marked read-only.
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(FPath, Ignored))
            std::filesystem::permissions(Entry.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                         Ignored);
        std::filesystem::remove_all(FPath, Ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    std::string File(const std::string& Name) const { return Utf8Of(FPath / PathOf(Name)); }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// The names of the entries of Folder, sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& Folder) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names.push_back(Utf8Of(Entry.path().filename()));
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Whole files by their UTF-8 names; a file that cannot be read or written raises std::runtime_error.
template <typename TContent>
TContent ReadWhole(const std::string& FileName) {
    std::ifstream In(PathOf(FileName), std::ios::binary);
    if (!In) throw std::runtime_error("cannot open " + FileName);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& FileName) {
    return ReadWhole<std::vector<std::uint8_t>>(FileName);
}

inline std::string ReadText(const std::string& FileName) { return ReadWhole<std::string>(FileName); }

inline void WriteBytes(const std::string& FileName, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream Out(PathOf(FileName), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    Out.close();
    if (!Out) throw std::runtime_error("cannot write " + FileName);
}
