#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "scale.h"
#include "tmemorystream.h"

// Takes the pixel words of one cell row, X.Cells of them, left to right: stored bytes 0, 1 and 2 in bits 0-23,
// bits 24-31 meaning nothing.
using TCellRowPainter = std::function<void(std::uint32_t CellRow, std::span<const std::uint32_t> Words)>;

// The pixel words of the picture's cells, handed to Paint a cell row at a time from the top: where neither axis
// reduces each cell is one pixel word, else the rounded mean of each stored byte over the cell's words. Words
// the buffer cannot supply are its last word, carried as TCarriedUnit says.
void CellRowWords(const TMemoryStream& Buffer, const TAxisScale& X, const TAxisScale& Y, const TCellRowPainter& Paint);
