#pragma once

#include <string>

#include "scratch_dir.h"

// Takes the file named Name the way the viewer does, starting from a bitmap that holds a small picture:
// load (from the file, and the same bytes from memory), report, draw, save under Name + "_new" in Scratch
// and load that again. Every check is a gtest expectation.
void ExpectTheViewerCopesWith(const std::string& Name, const TScratchDir& Scratch);
