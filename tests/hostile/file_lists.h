#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The regular files under Folder (recursively) whose names end in Extension, sorted; none when Folder is absent.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& Folder, const std::string& Extension);

// A test name made from Path relative to Folder: letters and digits kept, everything else '_'.
std::string TestNameOf(const std::filesystem::path& Path, const std::filesystem::path& Folder);
