#ifndef TVX_UTILS_HEAP_H
#define TVX_UTILS_HEAP_H

// The C library's heap keeps small freed blocks apart in "fast bins" and
// merges them with their neighbours only in a later sweep.  A program that
// frees and builds hundreds of thousands of vehicles at a time pays for that
// sweep, and for walking those lists through memory long out of the caches;
// merging each block as it is freed costs far less there, and the memory a
// load keeps is the same.  Called once at start, before any thread, by
// programs that hold day files.
void merge_freed_blocks_at_once();

#endif
