#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <QRgb>

#include "scale.h"
#include "tmemorystream.h"

// Takes the colours of one cell row, X.Cells of them, left to right.
using TCellRowPainter = std::function<void(std::uint32_t CellRow, std::span<const QRgb> Colors)>;

// The colours of the picture's cells, handed to Paint a cell row at a time from the top: where neither axis
// reduces each cell is one pixel word, else the rounded mean of each stored byte over the cell's words. Words
// the buffer cannot supply are its last word, carried as TCarriedUnit says.
void CellRowColors(const TMemoryStream& Buffer, const TAxisScale& X, const TAxisScale& Y, const TCellRowPainter& Paint);
