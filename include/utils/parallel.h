#ifndef TVX_UTILS_PARALLEL_H
#define TVX_UTILS_PARALLEL_H

// Independent work over the items of a sequence, in contiguous chunks on
// several threads.

#include <cstddef>
#include <functional>

// Calls work(chunk, begin, end) once for each of up to `chunks` contiguous
// ranges that cover [0, count) in order, chunk k before chunk k + 1 in the
// sequence; chunk 0 runs on the calling thread, every other on a thread of
// its own (or on the calling thread when no thread can be had).  No chunk
// but a lone one has fewer than `least` items, so that small work takes no
// thread.  Returns
// the number of chunks once all have ended; when any threw, the exception of
// the first such chunk is thrown then.
unsigned parallel_chunks(std::size_t count, unsigned chunks, std::size_t least,
                         const std::function<void(unsigned chunk, std::size_t begin, std::size_t end)>& work);

#endif
