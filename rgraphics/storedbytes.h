#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

#include "bmpheaders.h"
#include "errors.h"
#include "sysutils.h"
#include "tmemorystream.h"

// The bytes of a file as the load reads them and as the save writes them: a window or a piece at a time, so that
// neither keeps a copy of the whole file.

// A file's bytes for a load: in memory, or read from the file a piece at a time.
class TStoredBytes {
public:
    virtual ~TStoredBytes() = default;
    virtual std::uint64_t Size() const = 0;
    // The most that From may be asked for at once.
    virtual std::size_t PieceSize() const = 0;
    // The bytes from Offset on: at least Count of them, all inside the file, and any more at hand.
    // Valid until the next call.
    virtual std::span<const std::uint8_t> From(std::uint64_t Offset, std::size_t Count) = 0;
};

class TBytesInMemory final : public TStoredBytes {
public:
    explicit TBytesInMemory(const std::span<const std::uint8_t> File) : FFile(File) {}
    std::uint64_t Size() const override { return FFile.size(); }
    std::size_t PieceSize() const override { return FFile.size(); }
    std::span<const std::uint8_t> From(const std::uint64_t Offset, std::size_t) override {
        return FFile.subspan(static_cast<std::size_t>(Offset));
    }

private:
    std::span<const std::uint8_t> FFile;
};

// Reads a window of the file at a time into a buffer that stays in the cache while its rows are converted,
// so the load keeps no copy of the whole file.
class TBytesInFile final : public TStoredBytes {
public:
    // Large pictures load faster through 1 MiB than through 64 or 256 KiB, and no slower than through the whole file.
    static constexpr std::uint64_t READ_PIECE = std::uint64_t{1} << 20;

    explicit TBytesInFile(const TReadFile& File, const std::uint64_t Window = READ_PIECE)
        : FFile(File), FCapacity(static_cast<std::size_t>(std::min(File.Size(), Window))),
          FWindow(std::make_unique_for_overwrite<std::uint8_t[]>(FCapacity)) {}
    std::uint64_t Size() const override { return FFile.Size(); }
    std::size_t PieceSize() const override { return FCapacity; }
    std::span<const std::uint8_t> From(const std::uint64_t Offset, const std::size_t Count) override {
        if (Offset < FStart || Offset + Count > FStart + FLength) {
            FStart = Offset;
            FLength = static_cast<std::size_t>(std::min<std::uint64_t>(FCapacity, Size() - Offset));
            FFile.ReadExactlyAt(FWindow.get(), FLength, Offset);
        }
        return {FWindow.get() + (Offset - FStart), static_cast<std::size_t>(FStart + FLength - Offset)};
    }

private:
    const TReadFile& FFile;
    std::size_t FCapacity;
    std::unique_ptr<std::uint8_t[]> FWindow;
    std::uint64_t FStart = 0;
    std::size_t FLength = 0;
};

// A file or stream of this many bytes is more than a memory stream could hold: the load refuses it before it looks
// at its bytes, as it could not take it whole.
inline void RefuseBeyondStreamLimit(const std::uint64_t Size) {
    if (Size > std::uint64_t{TMemoryStream::MAX_SIZE}) throw ERangeError();
}

// A stream's first bytes, as many as the headers take, and the count of all it gave: what a load of the headers
// alone reads from a stream that cannot be read twice.
class TCountedStream final : public TStoredBytes {
public:
    explicit TCountedStream(const std::function<std::size_t(std::span<std::uint8_t>)>& Read) {
        // Large enough that counting costs little beside reading; it is not kept.
        constexpr std::size_t CHUNK = std::size_t{1} << 16;
        const auto Rest = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK);
        std::size_t Got = 1;
        while (FKept < FHeaders.size() && (Got = Read(std::span(FHeaders).subspan(FKept))) > 0) FKept += Got;
        FSize = FKept;
        // A stream that ended is not asked again.
        if (Got == 0) return;
        while (const std::size_t Counted = Read({Rest.get(), CHUNK})) {
            FSize += Counted;
            RefuseBeyondStreamLimit(FSize);
        }
    }
    std::uint64_t Size() const override { return FSize; }
    std::size_t PieceSize() const override { return FKept; }
    std::span<const std::uint8_t> From(const std::uint64_t Offset, const std::size_t Count) override {
        if (Offset + Count > FKept) throw std::logic_error("only the headers of a counted stream are kept");
        const auto Start = static_cast<std::size_t>(Offset);
        return std::span<const std::uint8_t>(FHeaders).subspan(Start, FKept - Start);
    }

private:
    std::array<std::uint8_t, HEADERS_SIZE> FHeaders{};
    std::size_t FKept = 0;
    std::uint64_t FSize = 0;
};

// Gathers a file's bytes in a buffer that stays in the cache, and hands them to the sink a buffer at a time.
class TPieceWriter {
public:
    TPieceWriter(TFileSink& Sink, TMemoryStream& Buffer)
        : FSink(Sink), FBuffer(Buffer.Memory()), FCapacity(static_cast<std::size_t>(Buffer.GetSize())) {}
    std::size_t Capacity() const { return FCapacity; }
    // Room for the next Count bytes, at most the capacity, to be filled before the next call.
    std::uint8_t* Next(const std::size_t Count) {
        if (FUsed + Count > FCapacity) Flush();
        std::uint8_t* const Room = FBuffer + FUsed;
        FUsed += Count;
        return Room;
    }
    void Zeros(std::uint64_t Count) {
        for (; Count > 0;) {
            const auto Piece = static_cast<std::size_t>(std::min<std::uint64_t>(Count, FCapacity));
            std::memset(Next(Piece), 0, Piece);
            Count -= Piece;
        }
    }
    void Flush() {
        if (FUsed > 0) FSink.Write({FBuffer, FUsed});
        FUsed = 0;
    }

private:
    TFileSink& FSink;
    std::uint8_t* FBuffer;
    std::size_t FCapacity;
    std::size_t FUsed = 0;
};
