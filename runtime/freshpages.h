#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The pages of a fresh buffer faulted in ahead of its writer, on other threads, where faulting them in one by one
// as the buffer is first written costs more than all the rest of filling it: on Windows, whose ordinary pages are
// 4 KiB. The writer fills the buffer in one direction and names each range before it writes there; the other
// threads take the pages in that order, a chunk at a time, keep their bytes, and never touch a chunk the writer
// was given. No chunk is touched once the object is gone.
class TFaultAhead {
public:
    virtual ~TFaultAhead() = default;
    // Returns once every page of the range is in; the caller may then write there.
    virtual void Need(std::size_t From, std::size_t Count) = 0;
};

// Called before a buffer of Size bytes is had from the system, so that what faulting its pages in ahead needs is
// in place before it: had later, it could be left where the buffer lay once it is freed.
void PrepareFaultAhead(std::size_t Size);

// For a buffer of Size bytes at Content, just had from the system, whose first write is at First; nothing where the
// system faults pages in fast enough or the buffer is small.
std::unique_ptr<TFaultAhead> StartFaultAhead(std::uint8_t* Content, std::size_t Size, std::size_t First);
