#ifndef TVX_UTILS_HEAP_H
#define TVX_UTILS_HEAP_H

// Sets the C library's heap for a program that builds and frees hundreds of
// thousands of vehicles at a time, on several threads.  Called once at
// start, before any thread, by programs that hold day files.
//
// - Small freed blocks are merged with their neighbours at once instead of
//   waiting in "fast bins" for a later sweep that walks them through memory
//   long out of the caches; the memory a load keeps is the same.
// - A reader thread's heap is made writable whole when it is made, not a
//   page at a time: growing it page by page took one system call per 4 KiB
//   (tens of thousands for a year of day files), each holding the process's
//   memory map against every other thread's page faults.  Pages still cost
//   memory only once written.
// - Fixing that pad would stop the library from raising its mmap and trim
//   thresholds as large blocks come and go, so they are set to where the
//   library raises them itself.
void set_heap_for_day_files();

#endif
