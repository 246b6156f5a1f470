#include "utils/heap.h"

#include <malloc.h>

namespace {

// On 64-bit systems the library adjusts its mmap threshold up to 32 MiB and
// the trim threshold to twice that; a thread's heap grows to 64 MiB at the
// most, so a pad that large makes each new one writable whole.
constexpr int mmap_threshold_bytes = 32 << 20;
constexpr int trim_threshold_bytes = 2 * mmap_threshold_bytes;
constexpr int thread_heap_bytes = 64 << 20;
// The library's own pad.
constexpr int default_pad_bytes = 128 << 10;

}  // namespace

void set_heap_for_day_files()
{
    // A fast-bin limit of 0 turns the fast bins off; the per-thread caches
    // of a few blocks stay.
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, mmap_threshold_bytes);
    mallopt(M_TRIM_THRESHOLD, trim_threshold_bytes);
}

Whole_Thread_Heaps::Whole_Thread_Heaps()
{
    mallopt(M_TOP_PAD, thread_heap_bytes);
}

Whole_Thread_Heaps::~Whole_Thread_Heaps()
{
    mallopt(M_TOP_PAD, default_pad_bytes);
}
