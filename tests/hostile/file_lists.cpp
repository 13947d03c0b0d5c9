/*
 * Collects the input files for the tests and turns their paths into names that googletest accepts
 * for parameterised tests.
 */
#include "file_lists.h"

#include <algorithm>
#include <cctype>

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& Folder, const std::string& Extension) {
    std::vector<std::filesystem::path> Files;
    std::error_code Error;
    if (!std::filesystem::is_directory(Folder, Error)) return Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder, Error))
        if (Entry.is_regular_file() && (Extension.empty() || Entry.path().extension() == Extension))
            Files.push_back(Entry.path());
    // Directory iteration has no specified order; sorting keeps the tests in the same order on
    // every run.
    std::sort(Files.begin(), Files.end());
    return Files;
}

std::string TestNameOf(const std::filesystem::path& Path, const std::filesystem::path& Folder) {
    std::string Name = Path.lexically_relative(Folder).string();
    for (char& Character : Name)
        if (!std::isalnum(static_cast<unsigned char>(Character))) Character = '_';
    return Name;
}
