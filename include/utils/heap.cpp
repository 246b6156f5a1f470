#include "utils/heap.h"

#include <malloc.h>

void merge_freed_blocks_at_once()
{
    // A fast-bin limit of 0 turns the fast bins off; the per-thread caches
    // of a few blocks stay.
    mallopt(M_MXFAST, 0);
}
