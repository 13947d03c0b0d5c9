#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rgraphics.h"

inline constexpr std::size_t REPORT_LINE_COUNT = 24;

// The REPORT_LINE_COUNT lines listing the bitmap's two headers as last read, the last file's size, that size
// less the headers, and the data size of the bitmap's own width and height.
std::vector<std::string> HeaderReportLines(const TBitmap& Bitmap);
