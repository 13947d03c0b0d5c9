#include "reduction.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "cpufeatures.h"
#include "pixelrows.h"
#include "processnumber.h"
#include "rgraphics.h"

// A cell row's words come one of three ways:
// - single word: neither axis reduces, so each cell is one word, taken as it is; the words the buffer
//   cannot supply are the fallback.
// - lane (TBlockMeans::LaneCellMeans): an axis reduces, the buffer supplies every word of the cell row, and a
//   cell has at most LANE_ROWS words, so its byte sums fit the 16-bit lanes of its column sums and the cells'
//   means are taken from those lanes, a cell row at a time, with the widest vectors the processor allows.
// - general (the rest of TBlockMeans::Means): cells of more words, or cell rows the buffer cuts short:
//   strips of column sums added into 64-bit cell sums, the missing words counted in as the fallback.
// The lane path is the general one's fast case, kept beside it because its means cost a few instructions a cell
// where the general path divides each channel on its own.

namespace {

// The pixel words in buffer order. The words the buffer cannot supply are carried in that order as
// TUnitRepeatedPastEnd says, so every one of them is the fallback: the last whole word with whatever bytes of a
// cut-off final word the buffer still holds.
class TSuppliedWords {
public:
    explicit TSuppliedWords(const TMemoryStream& Buffer)
        : FData(Buffer.Memory()), FWords(static_cast<std::uint64_t>(std::max(Buffer.GetSize(), 0)) / 4),
          FFallback(FallbackOf({FData, static_cast<std::size_t>(std::max(Buffer.GetSize(), 0))})) {}

    std::uint64_t Supplied() const { return FWords; }
    std::uint32_t Fallback() const { return FFallback; }
    // How many of the Count words from Index on the buffer supplies.
    std::uint64_t SuppliedOf(const std::uint64_t Index, const std::uint64_t Count) const {
        return Index < FWords ? std::min(FWords - Index, Count) : 0;
    }
    // Index below Supplied().
    const std::uint8_t* At(const std::uint64_t Index) const { return FData + Index * 4; }

private:
    // The last whole word, then the cut-off one over it: every later word is the same.
    static std::uint32_t FallbackOf(const std::span<const std::uint8_t> Bytes) {
        const std::size_t Whole = Bytes.size() / 4 * 4;
        TUnitRepeatedPastEnd<4> Word;
        if (Whole > 0) Word.Next(Bytes.subspan(Whole - 4));
        Word.Next(Bytes.subspan(Whole));
        return LoadWord(Word.Bytes().data());
    }

    const std::uint8_t* FData;
    std::uint64_t FWords;
    std::uint32_t FFallback;
};

// Channel sums of the supplied words of one cell; the cell's other words all equal the fallback word.
struct TCellSum {
    std::uint64_t Byte0 = 0;
    std::uint64_t Byte1 = 0;
    std::uint64_t Byte2 = 0;
    std::uint64_t Supplied = 0;
};

constexpr std::int64_t FloorDiv(const std::int64_t Dividend, const std::int64_t Divisor) {
    const std::int64_t Quotient = Dividend / Divisor;
    return Quotient * Divisor > Dividend ? Quotient - 1 : Quotient;
}

// The exact division of pixelrows.h in double precision, for counts below 2^40: each cell divides three channel
// sums, and most cells of a picture share their count.
class TDivisor {
public:
    explicit TDivisor(const std::uint64_t Divisor)
        : FDivisor(Divisor), FInverse(1.0 / static_cast<double>(Divisor) * (1.0 + 0x1p-50)) {}

    std::uint64_t Divisor() const { return FDivisor; }
    std::uint64_t Divide(const std::uint64_t Dividend) const {
        // Signed conversions are single instructions; the values lie far below 2^53, where doubles are exact.
        return static_cast<std::uint64_t>(
            static_cast<std::int64_t>(static_cast<double>(static_cast<std::int64_t>(Dividend)) * FInverse));
    }

private:
    std::uint64_t FDivisor;
    double FInverse;
};

// The lane sums of Cells cells of Block columns each, from the columns' lane sums. A FixedBlock other than 0 is
// the block as a constant, which lets the compiler unroll the sums.
template <std::size_t FixedBlock>
void BlockSums(const std::uint64_t* Columns, const std::size_t Block, const std::size_t Cells,
               std::uint64_t* const Sums) {
    const std::size_t Width = FixedBlock != 0 ? FixedBlock : Block;
    for (std::size_t Cell = 0; Cell < Cells; ++Cell, Columns += Width) {
        if constexpr (sizeof(std::size_t) >= 8) {
            std::uint64_t Sum = 0;
            for (std::size_t Column = 0; Column < Width; ++Column) Sum += Columns[Column];
            Sums[Cell] = Sum;
        } else {
            // A 32-bit processor adds 64 bits in two steps, the second waiting on the first's carry; no lane
            // carries, so each half of the lanes adds up on its own.
            std::uint32_t Low = 0;
            std::uint32_t High = 0;
            for (std::size_t Column = 0; Column < Width; ++Column) {
                Low += static_cast<std::uint32_t>(Columns[Column]);
                High += static_cast<std::uint32_t>(Columns[Column] >> 32);
            }
            Sums[Cell] = std::uint64_t{High} << 32 | Low;
        }
    }
}

// Small blocks, those of bitmaps a few times the client's size, as constants.
void WholeBlockSums(const std::uint64_t* const Columns, const std::size_t Block, const std::size_t Cells,
                    std::uint64_t* const Sums) {
    switch (Block) {
        case 2: return BlockSums<2>(Columns, Block, Cells, Sums);
        case 3: return BlockSums<3>(Columns, Block, Cells, Sums);
        case 4: return BlockSums<4>(Columns, Block, Cells, Sums);
        case 5: return BlockSums<5>(Columns, Block, Cells, Sums);
        case 6: return BlockSums<6>(Columns, Block, Cells, Sums);
        case 7: return BlockSums<7>(Columns, Block, Cells, Sums);
        case 8: return BlockSums<8>(Columns, Block, Cells, Sums);
        default: return BlockSums<0>(Columns, Block, Cells, Sums);
    }
}

// (sum + Total / 2) / Total over Total words, of which all but Supplied equal Fallback. Total is the
// divisor's count.
std::uint8_t RoundedMean(const std::uint64_t Sum, const std::uint64_t Supplied, const TDivisor& Total,
                         const std::uint8_t Fallback) {
    const std::uint64_t Count = Total.Divisor();
    if (Supplied == Count) {
        return static_cast<std::uint8_t>(Total.Divide(Sum + Count / 2));
    }
    // Measured from the fallback the supplied words stay small, however many words are missing: fewer
    // than 2^29 words fit the buffer, so |Deviation| < 2^37, and past 2^40 words it cannot move the mean.
    const auto Deviation = static_cast<std::int64_t>(Sum) - static_cast<std::int64_t>(Supplied * Fallback);
    constexpr std::uint64_t NO_EFFECT = std::uint64_t{1} << 40;
    if (Count >= NO_EFFECT) {
        return Fallback;
    }
    const auto SignedCount = static_cast<std::int64_t>(Count);
    return static_cast<std::uint8_t>(Fallback + FloorDiv(Deviation + SignedCount / 2, SignedCount));
}

std::uint32_t MeanWord(const TCellSum& Sum, const TDivisor& Total, const TPixel_24RGB Fallback) {
    return std::uint32_t{RoundedMean(Sum.Byte0, Sum.Supplied, Total, Fallback.RED)} |
           std::uint32_t{RoundedMean(Sum.Byte1, Sum.Supplied, Total, Fallback.GREEN)} << 8 |
           std::uint32_t{RoundedMean(Sum.Byte2, Sum.Supplied, Total, Fallback.BLUE)} << 16;
}

// The cells of one source row, where every cell is a single word.
void SingleWords(const TSuppliedWords& Words, const std::uint64_t RowStart, const std::span<std::uint32_t> Cells) {
    const std::uint64_t Supplied = Words.SuppliedOf(RowStart, Cells.size());
    for (std::size_t Cell = 0; Cell < Supplied; ++Cell) Cells[Cell] = LoadWord(Words.At(RowStart + Cell));
    std::fill(Cells.begin() + static_cast<std::ptrdiff_t>(Supplied), Cells.end(), Words.Fallback());
}

// Which words of the rows Top to Bottom the buffer supplies: FullRows whole rows, then Partial words of the
// next row.
struct TCellRowSupply {
    std::uint64_t FullRows;
    std::uint64_t Partial;

    std::uint64_t Columns(const std::uint64_t Width) const { return FullRows > 0 ? Width : Partial; }
    std::uint64_t In(const std::uint64_t Left, const std::uint64_t Right) const {
        return FullRows * (Right - Left) + (std::clamp(Partial, Left, Right) - Left);
    }
};

TCellRowSupply SupplyOf(const TSuppliedWords& Words, const std::uint64_t Width, const std::uint64_t Top,
                 const std::uint64_t Bottom) {
    const std::uint64_t SuppliedRows = Words.Supplied() / Width;
    const std::uint64_t FullRows = std::clamp(SuppliedRows, Top, Bottom) - Top;
    const std::uint64_t Next = Top + FullRows;
    return {FullRows, Next < Bottom ? Words.SuppliedOf(Next * Width, Width) : 0};
}

// Sums the blocks of one cell row: a few columns at a time down the rows, then each cell's columns. A strip of
// columns is done at a time, so the scratch memory stays small however wide the bitmap is.
class TBlockMeans {
public:
    TBlockMeans(const TSuppliedWords& Words, const TAxisScale& X, const TAxisScale& Y)
        : FWords(Words), FX(X), FY(Y), FFallback(COLOR_32ABGR_TO_COLOR24RGB(Words.Fallback())), FSums(X.Cells),
          FGroup(GroupFor(X.Block)), FColumns(std::min<std::size_t>(MAX_STRIP_SUMS, X.Source)),
          FCellSums(X.Cells) {}

    void Means(const std::uint32_t CellRow, const std::span<std::uint32_t> Cells) {
        const std::uint64_t Top = FY.First(CellRow);
        const std::uint64_t Bottom = FY.End(CellRow);
        const TCellRowSupply Supply = SupplyOf(FWords, FX.Source, Top, Bottom);
        if (Supply.FullRows == Bottom - Top && (Bottom - Top) * FX.Block <= LANE_ROWS) {
            LaneCellMeans(Top, Bottom, Cells);
            return;
        }
        std::fill(FSums.begin(), FSums.end(), TCellSum{});
        const std::uint64_t Columns = Supply.Columns(FX.Source);
        const std::uint64_t StripWidth = StripWidthFor(Columns, FGroup);
        for (std::uint64_t Left = 0; Left < Columns; Left += StripWidth) {
            SumStrip(Left, std::min(Left + StripWidth, Columns), Top, Supply);
        }
        for (std::uint32_t Cell = 0; Cell < FX.Cells; ++Cell) {
            TCellSum& Sum = FSums[Cell];
            Sum.Supplied = Supply.In(FX.First(Cell), FX.End(Cell));
            const std::uint64_t Total = (FX.End(Cell) - FX.First(Cell)) * (Bottom - Top);
            Cells[Cell] = MeanWord(Sum, DivisorFor(Total), FFallback);
        }
    }

private:
    // The sums of a strip of columns, 64 KiB, which the caches keep close beside the words streaming by from one
    // row to the next. Wider rows are cut into strips, whose rows no longer follow one another in memory.
    static constexpr std::size_t STRIP_SUMS = 8192;
    // A strip is a whole number of cells or groups, one of at most LANE_ROWS columns, beyond STRIP_SUMS groups;
    // a cut-off group's columns are summed each on its own.
    static constexpr std::size_t MAX_STRIP_SUMS = STRIP_SUMS + LANE_ROWS + COLUMN_GROUPS[std::size(COLUMN_GROUPS) - 1];

    // Strips of nearly equal width, a multiple of Unit, each of about STRIP_SUMS groups at most: a narrow strip
    // left over would cost a pass over its rows for a few columns.
    std::uint64_t StripWidthFor(const std::uint64_t Columns, const std::uint64_t Unit) const {
        const std::uint64_t Most = STRIP_SUMS * FGroup;
        const std::uint64_t Strips = std::max<std::uint64_t>((Columns + Most - 1) / Most, 1);
        const std::uint64_t Width = (Columns + Strips - 1) / Strips;
        return (Width + Unit - 1) / Unit * Unit;
    }

    // The widest group of neighbouring columns that never reaches across two cells: every cell but the last
    // starts and ends on a multiple of it, and so does every strip.
    static std::uint32_t GroupFor(const std::uint32_t Block) {
        std::uint32_t Group = 1;
        for (const std::uint32_t Wider : COLUMN_GROUPS)
            if (Block % Wider == 0) Group = Wider;
        return Group;
    }

    // The common case: every word of the cell row supplied, and a whole cell's sums still fit the 16-bit
    // lanes of the column sums, so cells add them up as they are, a strip of whole cells at a time; then the
    // means of the whole cell row at once. Only the last cell of the bitmap may be narrower than a block.
    void LaneCellMeans(const std::uint64_t Top, const std::uint64_t Bottom, const std::span<std::uint32_t> Cells) {
        const std::uint64_t StripWidth = StripWidthFor(FX.Source, FX.Block);
        const std::size_t CellSums = FX.Block / FGroup;
        for (std::uint64_t Left = 0; Left < FX.Source; Left += StripWidth) {
            const auto Count = static_cast<std::size_t>(std::min<std::uint64_t>(StripWidth, FX.Source - Left));
            const std::size_t Sums = SumRows(Left, Count, Top, Bottom);
            const std::size_t Whole = Count / FX.Block;
            std::uint64_t* const StripCells = FCellSums.data() + Left / FX.Block;
            WholeBlockSums(FColumns.data(), CellSums, Whole, StripCells);
            if (Whole * CellSums < Sums)
                WholeBlockSums(FColumns.data() + Whole * CellSums, Sums - Whole * CellSums, 1, StripCells + Whole);
        }
        const auto Rows = static_cast<std::uint32_t>(Bottom - Top);
        const std::uint32_t WholeCells = FX.Source / FX.Block;
        LaneMeans(FCellSums.data(), WholeCells, FX.Block * Rows, Cells.data());
        if (WholeCells < FX.Cells)
            LaneMeans(FCellSums.data() + WholeCells, 1, (FX.Source - WholeCells * FX.Block) * Rows,
                      Cells.data() + WholeCells);
    }

    const TDivisor& DivisorFor(const std::uint64_t Total) {
        if (FDivisor.Divisor() != Total) {
            FDivisor = TDivisor(Total);
        }
        return FDivisor;
    }

    void SumStrip(const std::uint64_t Left, const std::uint64_t Right, const std::uint64_t Top, const TCellRowSupply& Supply) {
        const auto Width = static_cast<std::size_t>(Right - Left);
        const std::uint64_t FullEnd = Top + Supply.FullRows;
        const std::uint64_t LaneRows = LANE_ROWS / FGroup;
        for (std::uint64_t First = Top; First < FullEnd; First += LaneRows) {
            SumRows(Left, Width, First, std::min(First + LaneRows, FullEnd));
            AddToCells(Left, Width);
        }
        if (Supply.Partial > Left) {
            const auto Count = static_cast<std::size_t>(std::min(Supply.Partial, Right) - Left);
            SumRows(Left, Count, FullEnd, FullEnd + 1);
            AddToCells(Left, Count);
        }
    }

    // The sums of Count columns from Left, a multiple of the group, over the rows First to End, every word
    // supplied: into FColumns one sum for each whole group of columns, then one for each column left over (only
    // the last cell of a row can leave any). Rows x FGroup is at most LANE_ROWS. Returns how many sums it made.
    std::size_t SumRows(const std::uint64_t Left, const std::size_t Count, const std::uint64_t First,
                        const std::uint64_t End) {
        const std::size_t Groups = Count / FGroup;
        const std::size_t Rest = Count - Groups * FGroup;
        const std::uint8_t* const Words = FWords.At(First * FX.Source + Left);
        const std::uint64_t Stride = std::uint64_t{FX.Source} * 4;
        SumColumnGroups(Words, Stride, End - First, Groups, FGroup, FColumns.data());
        if (Rest > 0) SumColumnGroups(Words + Groups * FGroup * 4, Stride, End - First, Rest, 1, FColumns.data() + Groups);
        return Groups + Rest;
    }

    // Adds the sums SumRows made of Count columns from Left into the cells they lie in.
    void AddToCells(const std::uint64_t Left, const std::size_t Count) {
        const std::uint64_t Right = Left + Count;
        const std::uint64_t Grouped = Count / FGroup * FGroup;
        // The sum a column's own starts at: a cell's edges lie on multiples of the group or past the groups.
        const auto SumAt = [&](const std::uint64_t Column) {
            const std::uint64_t Offset = Column - Left;
            return static_cast<std::size_t>(Offset <= Grouped ? Offset / FGroup : Grouped / FGroup + Offset - Grouped);
        };
        for (auto Cell = static_cast<std::uint32_t>(Left / FX.Block); Cell < FX.Cells && FX.First(Cell) < Right;
             ++Cell) {
            const std::size_t From = SumAt(std::max(FX.First(Cell), Left));
            const std::size_t To = SumAt(std::min(FX.End(Cell), Right));
            std::uint64_t Byte0 = 0;
            std::uint64_t Byte1 = 0;
            std::uint64_t Byte2 = 0;
            for (std::size_t Column = From; Column < To; ++Column) {
                Byte0 += Lane(FColumns[Column], 0);
                Byte1 += Lane(FColumns[Column], 1);
                Byte2 += Lane(FColumns[Column], 2);
            }
            FSums[Cell].Byte0 += Byte0;
            FSums[Cell].Byte1 += Byte1;
            FSums[Cell].Byte2 += Byte2;
        }
    }

    const TSuppliedWords& FWords;
    const TAxisScale& FX;
    const TAxisScale& FY;
    const TPixel_24RGB FFallback;
    std::vector<TCellSum> FSums;
    const std::uint32_t FGroup;
    std::vector<std::uint64_t> FColumns;
    std::vector<std::uint64_t> FCellSums;
    TDivisor FDivisor{1};
};

void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Threads kept waiting for bands, started as first needed and never ended: starting a thread costs this system
// about 40 us, a good part of a large drawing's time, while a waiting one wakes in a few. They wait on a
// generation count of their own, which the caller raises with the band's work in place.
class TBandThreads {
public:
    // False where another caller holds the threads, or they cannot be had: the caller then runs every band itself.
    bool Run(const unsigned Bands, const std::function<void(unsigned)>& Band) {
        const std::unique_lock Held(FHeld, std::try_to_lock);
        if (!Held.owns_lock() || ForkedSinceMade() || !Start(Bands - 1)) return false;
        FRemaining.store(Bands - 1);
        for (unsigned Helper = 0; Helper + 1 < Bands; ++Helper) {
            FHelpers[Helper]->Band = &Band;
            FHelpers[Helper]->Generation.fetch_add(1, std::memory_order_release);
        }
        Notify(FWake);
        Band(0);
        WaitUntil([this] { return FRemaining.load(std::memory_order_acquire) == 0; }, FDone);
        return true;
    }

private:
    // A sleeping thread takes this system tens of microseconds to wake, so a helper that has just ended its band
    // watches for the next a little while first, as drawings come in bursts (a resize, a slider); so does the
    // caller for the helpers' ends. True when Done held within that while.
    template <typename TDone>
    static bool SpinFor(const TDone& Done) {
        constexpr auto SPIN = std::chrono::microseconds(200);
        const auto Until = std::chrono::steady_clock::now() + SPIN;
        do {
            for (int Pause = 0; Pause < 64; ++Pause) {
                if (Done()) return true;
                CpuPause();
            }
        } while (std::chrono::steady_clock::now() < Until);
        return false;
    }

    // Spins a little while for Done, then sleeps on Signal until it holds. The sleep is a condition variable's,
    // under FSleep, as std::atomic's own wait can miss a wake-up where the system has no futex.
    template <typename TDone>
    void WaitUntil(const TDone& Done, std::condition_variable& Signal) {
        if (SpinFor(Done)) return;
        std::unique_lock Sleeping(FSleep);
        Signal.wait(Sleeping, Done);
    }

    // The change a sleeper waits for is made before this, so taking FSleep orders it before the sleeper's check.
    void Notify(std::condition_variable& Signal) {
        { const std::lock_guard Ordered(FSleep); }
        Signal.notify_all();
    }

    struct THelper {
        std::atomic<std::uint32_t> Generation{0};
        const std::function<void(unsigned)>* Band = nullptr;
    };

    bool Start(const unsigned Helpers) {
        try {
            while (FHelpers.size() < Helpers) {
                FHelpers.reserve(Helpers);
                auto Helper = std::make_unique<THelper>();
                const auto Index = static_cast<unsigned>(FHelpers.size() + 1);
                std::thread Thread(&TBandThreads::Serve, this, Helper.get(), Index);
                FHelpers.push_back(std::move(Helper));
                Thread.detach();
            }
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    void Serve(THelper* const Helper, const unsigned Index) {
        std::uint32_t Seen = 0;
        for (;;) {
            WaitUntil([&] { return Helper->Generation.load(std::memory_order_acquire) != Seen; }, FWake);
            Seen = Helper->Generation.load(std::memory_order_acquire);
            (*Helper->Band)(Index);
            if (FRemaining.fetch_sub(1, std::memory_order_acq_rel) == 1) Notify(FDone);
        }
    }

    // A child that a fork made has none of its parent's threads, and its bands would wait for them forever.
    bool ForkedSinceMade() const { return ProcessNumber() != FMadeIn; }

    const std::uint64_t FMadeIn = ProcessNumber();
    std::mutex FHeld;
    std::mutex FSleep;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::vector<std::unique_ptr<THelper>> FHelpers;
    std::atomic<unsigned> FRemaining{0};
};

// The cell rows First to End, drawn on one thread; what it raises is kept for the calling thread.
class TBand {
public:
    TBand(const TSuppliedWords& Words, const TAxisScale& X, const TAxisScale& Y, const std::uint32_t First,
          const std::uint32_t End)
        : FMeans(Words, X, Y), FCells(X.Cells), FFirst(First), FEnd(End) {}

    void Run(const TCellRowPainter& Paint) {
        try {
            for (std::uint32_t CellRow = FFirst; CellRow < FEnd; ++CellRow) {
                FMeans.Means(CellRow, FCells);
                Paint(CellRow, FCells);
            }
        } catch (...) {
            FRaised = std::current_exception();
        }
    }

    void Rethrow() const {
        if (FRaised) std::rethrow_exception(FRaised);
    }

private:
    TBlockMeans FMeans;
    std::vector<std::uint32_t> FCells;
    std::uint32_t FFirst;
    std::uint32_t FEnd;
    std::exception_ptr FRaised;
};

}  // namespace

void RunInBands(const unsigned Bands, const std::function<void(unsigned)>& Band) {
    // Made once and never destroyed: its threads wait on it until the process ends.
    static TBandThreads& Threads = *new TBandThreads;
    if (Bands > 1 && Threads.Run(Bands, Band)) return;
    for (unsigned Each = 0; Each < Bands; ++Each) Band(Each);
}

unsigned DrawingThreads(const std::uint64_t BufferBytes) {
    const std::uint64_t Bands = std::max<std::uint64_t>(BufferBytes / MIN_BAND_BYTES, 1);
    return static_cast<unsigned>(std::min<std::uint64_t>({UsableCpuCount(), MAX_DRAWING_THREADS, Bands}));
}

void CellRowWords(const TMemoryStream& Buffer, const TAxisScale& X, const TAxisScale& Y,
                  const TCellRowPainter& Paint) {
    CellRowWords(Buffer, X, Y, Paint, DrawingThreads(static_cast<std::uint64_t>(std::max(Buffer.GetSize(), 0))));
}

void CellRowWords(const TMemoryStream& Buffer, const TAxisScale& X, const TAxisScale& Y, const TCellRowPainter& Paint,
                  const unsigned Threads) {
    const TSuppliedWords Words(Buffer);
    if (X.Block == 1 && Y.Block == 1) {
        std::vector<std::uint32_t> Cells(X.Cells);
        for (std::uint32_t Row = 0; Row < Y.Cells; ++Row) {
            SingleWords(Words, std::uint64_t{Row} * X.Source, Cells);
            Paint(Row, Cells);
        }
        return;
    }
    // Bands of neighbouring cell rows, one a thread, each with scratch of its own, made here so that a lack of
    // memory is raised before any thread starts.
    const unsigned Bands = std::clamp(Threads, 1u, std::max(Y.Cells, 1u));
    std::vector<TBand> Work;
    Work.reserve(Bands);
    for (unsigned Band = 0; Band < Bands; ++Band) {
        const auto Edge = [&](const unsigned At) {
            return static_cast<std::uint32_t>(std::uint64_t{Y.Cells} * At / Bands);
        };
        Work.emplace_back(Words, X, Y, Edge(Band), Edge(Band + 1));
    }
    RunInBands(Bands, [&](const unsigned Band) { Work[Band].Run(Paint); });
    for (const TBand& Band : Work) Band.Rethrow();
}
