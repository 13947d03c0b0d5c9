#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "freshpages.h"

// A growable byte buffer with a size and a position, both signed 32-bit counts.
class TMemoryStream {
public:
    // The largest size a signed 32-bit count can hold; buffers and files beyond it are refused.
    static constexpr std::int64_t MAX_SIZE = 0x7FFFFFFF;

    TMemoryStream() = default;
    TMemoryStream(TMemoryStream&&) noexcept = default;
    TMemoryStream& operator=(TMemoryStream&& Other) noexcept;
    ~TMemoryStream();
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    std::int32_t GetSize() const { return FSize; }
    // Keeps the bytes up to the smaller of the old and new size; added bytes are undefined, and a position past
    // the new end moves back to it. A size outside 0 .. 2^31 - 1 raises ERangeError and changes nothing.
    void SetSize(std::int64_t NewSize);

    std::int32_t GetPosition() const { return FPosition; }
    // Any value, also beyond the end.
    void SetPosition(std::int32_t NewPosition) { FPosition = NewPosition; }

    // Copies at most the bytes between the position and the end; returns the count copied.
    std::int32_t Read(void* Buffer, std::int32_t Count);
    // Copies at the position, growing the stream past its end; returns the count written.
    std::int32_t Write(const void* Buffer, std::int32_t Count);
    // Releases the content: size and position 0, as a new stream.
    void Clear();
    // Gives the block kept for the next large buffer back to the system, as for a process about to start another
    // that needs the memory.
    static void LetKeptBlockGo();

    // The content becomes the whole file: EFOpenError where it cannot be opened, ERangeError beyond MAX_SIZE.
    void LoadFromFile(const std::string& FileName);
    // Creates the file, or empties an existing one, and writes the whole content.
    void SaveToFile(const std::string& FileName) const;

    // Says that the bytes From .. From + Count - 1, inside the capacity, are about to be written, so that their pages
    // are had now: on a system whose free huge pages come slowly after it sat idle, the rest of the buffer then
    // takes small pages; on one of small pages only, the first call on a buffer just grown from empty has the
    // buffer's other pages faulted in on other threads, in the order the calls go. From then until EndWrites or
    // another call that changes the stream, bytes are written only in ranges named here, and none is read.
    // The content is kept; a range outside the capacity is ignored.
    void WillWrite(std::int64_t From, std::int64_t Count);
    // No page is faulted in ahead any more: the buffer may be written and read anywhere.
    void EndWrites();

    const std::uint8_t* Memory() const { return FData ? FData.get() + FOffset : nullptr; }
    std::uint8_t* Memory() { return FData ? FData.get() + FOffset : nullptr; }

private:
    // Lets a block go; a large one is kept for the next buffer of about its size, its pages still in.
    struct TBlockRelease {
        std::size_t Size;  // 0 in an empty stream's, which unique_ptr value-initialises
        void operator()(std::uint8_t* Block) const noexcept;
    };
    using TBlock = std::unique_ptr<std::uint8_t[], TBlockRelease>;
    // A block of Size bytes; PagesIn says whether it is one kept, whose pages are in already.
    static TBlock TakeBlock(std::size_t Size, bool& PagesIn);

    // Returns whether the capacity grew into a kept block.
    bool Reserve(std::int64_t Capacity);

    TBlock FData;
    std::int32_t FOffset = 0;  // where the content starts in FData: a huge-page boundary for a big buffer
    bool FHugePages = false;   // the content's pages still to come are asked to be huge
    bool FAdvised = false;     // and WillWrite faults them in, watching how fast they come
    std::int64_t FSmallPages = 0;   // huge pages' worth faulted in on small pages since the last try of a huge one
    std::int64_t FProbedFrom = 0;   // the huge pages WillWrite faulted in: offsets From .. To - 1
    std::int64_t FProbedTo = 0;
    std::uint8_t FSlowFaults = 0;   // slow huge-page faults in a row
    bool FUnwritten = false;   // grown from empty, and nothing written yet
    std::unique_ptr<TFaultAhead> FFaultAhead;  // after FData, so that it stops before the buffer goes
    std::int32_t FSize = 0;
    std::int32_t FCapacity = 0;
    std::int32_t FPosition = 0;
};
