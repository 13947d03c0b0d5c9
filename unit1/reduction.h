#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "scale.h"
#include "tmemorystream.h"

// Takes the pixel words of one cell row, X.Cells of them, left to right: stored bytes 0, 1 and 2 in bits 0-23,
// bits 24-31 meaning nothing.
using TCellRowPainter = std::function<void(std::uint32_t CellRow, std::span<const std::uint32_t> Words)>;

// The pixel words of the picture's cells, handed to Paint a cell row at a time: where neither axis reduces each
// cell is one pixel word, else the rounded mean of each stored byte over the cell's words. Words the buffer cannot
// supply are its last word, filled in as TUnitRepeatedPastEnd says. A large reduction is drawn in bands of cell rows, one a
// thread, so Paint is called once for each cell row, from several threads at once and in no set order; what it
// raises is raised here once every band has ended.
void CellRowWords(const TMemoryStream& Buffer, const TAxisScale& X, const TAxisScale& Y, const TCellRowPainter& Paint);

// The same over Threads bands at most; 1 draws on the calling thread alone.
void CellRowWords(const TMemoryStream& Buffer, const TAxisScale& X, const TAxisScale& Y, const TCellRowPainter& Paint,
                  unsigned Threads);

// Band(0) to Band(Bands - 1), the first on the calling thread and the others each on a thread kept waiting for
// such work, at once; returns when every one has ended. Band must not raise. Where the threads are busy with
// another caller's bands or cannot be had, the calling thread runs them all, one after another.
void RunInBands(unsigned Bands, const std::function<void(unsigned)>& Band);

// The threads CellRowWords draws a buffer of BufferBytes with: one a processor this process may use, each with
// enough of the buffer to pay for its start, at most MAX_DRAWING_THREADS.
unsigned DrawingThreads(std::uint64_t BufferBytes);

inline constexpr std::uint64_t MIN_BAND_BYTES = std::uint64_t{4} << 20;
inline constexpr unsigned MAX_DRAWING_THREADS = 8;
