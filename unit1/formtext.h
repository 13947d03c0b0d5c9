#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Texts and bytes the main form produces, kept apart from the widgets.

inline constexpr const char* DEFAULT_FILE_NAME = "ball_01.bmp";
inline constexpr const char* SAVE_SUFFIX = "_new";
inline constexpr const char* LIST_FILE_NAME = "ListBox1.txt";

// "*** File:NAME not found ...", the name exactly as typed.
std::string NotFoundLine(const std::string& FileName);

// The edit box's text with the suffix after the whole of it, extension included.
std::string SaveNameFor(const std::string& EditText);

// Every line followed by CR LF, nothing else: no byte-order mark, no extra line break.
std::vector<std::uint8_t> ListFileBytes(const std::vector<std::string>& Lines);
