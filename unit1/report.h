#pragma once

#include <string>
#include <vector>

#include "rgraphics.h"

// The 24 lines listing the bitmap's two headers as last read, the last file's size, that size less
// the headers, and the data size of the bitmap's own width and height.
std::vector<std::string> HeaderReportLines(const TBitmap& Bitmap);
