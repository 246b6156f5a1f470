#include "utils/heap.h"

#include <malloc.h>

namespace {

// The most a thread's heap grows to (the library's HEAP_MAX_SIZE on 64-bit
// systems): a pad this large makes each new heap writable whole.
constexpr int thread_heap_bytes = 64 << 20;
// Where the library's own adjustment takes the thresholds at the most on
// 64-bit systems.
constexpr int mmap_threshold_bytes = 32 << 20;
constexpr int trim_threshold_bytes = 2 * mmap_threshold_bytes;

}  // namespace

void set_heap_for_day_files()
{
    // A fast-bin limit of 0 turns the fast bins off; the per-thread caches
    // of a few blocks stay.
    mallopt(M_MXFAST, 0);
    mallopt(M_TOP_PAD, thread_heap_bytes);
    mallopt(M_MMAP_THRESHOLD, mmap_threshold_bytes);
    mallopt(M_TRIM_THRESHOLD, trim_threshold_bytes);
}
