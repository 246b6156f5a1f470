#ifndef TVX_UTILS_PARALLEL_H
#define TVX_UTILS_PARALLEL_H

// Independent work over the items of a sequence, in contiguous chunks on
// several threads.

#include <cstddef>
#include <functional>

// How a caller waits while the threads of `parallel_run` work, given whether
// any still runs (a window keeps painting meanwhile, say).
using Parallel_Wait = std::function<void(const std::function<bool()>& running)>;

// Calls body(k) for every k in [0, n), n at least 1: each on a thread of its
// own, but k = 0 on the calling thread when no `wait` is given (with a wait
// the calling thread waits through it instead).  A body whose thread cannot
// be started runs on the calling thread.  Returns once all have ended; when
// any threw, the exception of the lowest such k is thrown then.
void parallel_run(unsigned n, const std::function<void(unsigned k)>& body, const Parallel_Wait& wait = {});

// Calls work(chunk, begin, end) once for each of up to `chunks` contiguous
// ranges that cover [0, count) in order, chunk k before chunk k + 1 in the
// sequence; chunk 0 runs on the calling thread, every other on a thread of
// its own (or on the calling thread when no thread can be had).  No chunk
// but a lone one has fewer than `least` items, so that small work takes no
// thread.  Returns the number of chunks once all have ended; when any threw,
// the exception of the first such chunk is thrown then.
unsigned parallel_chunks(std::size_t count, unsigned chunks, std::size_t least,
                         const std::function<void(unsigned chunk, std::size_t begin, std::size_t end)>& work);

// Calls work(block, begin, end) once for each block of `size` items (the
// last may have fewer) that cover [0, count) in order, block k holding the
// items from k * size.  Up to `threads` threads, the calling thread one of
// them, each take the next block not yet taken until none is left: a thread
// slowed by its share of memory or by another process leaves its blocks to
// the others instead of holding up the end.  Returns the number of blocks
// once all have ended; when any threw, the exception of the first thread
// that failed is thrown then, its remaining blocks taken by the others.
std::size_t parallel_blocks(std::size_t count, unsigned threads, std::size_t size,
                            const std::function<void(std::size_t block, std::size_t begin, std::size_t end)>& work);

#endif
