#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The regular files under Folder (recursively) whose names end in Extension, sorted; none when Folder is absent.
inline std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& Folder,
                                                     const std::string& Extension) {
    std::vector<std::filesystem::path> Files;
    std::error_code Error;
    if (!std::filesystem::is_directory(Folder, Error)) return Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder, Error))
        if (Entry.is_regular_file() && (Extension.empty() || Entry.path().extension() == Extension))
            Files.push_back(Entry.path());
    std::sort(Files.begin(), Files.end());
    return Files;
}

// A test name made from Path relative to Folder: letters and digits kept, everything else '_'.
inline std::string TestNameOf(const std::filesystem::path& Path, const std::filesystem::path& Folder) {
    std::string Name = Path.lexically_relative(Folder).string();
    for (char& Character : Name)
        if (!std::isalnum(static_cast<unsigned char>(Character))) Character = '_';
    return Name;
}
