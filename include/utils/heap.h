#ifndef TVX_UTILS_HEAP_H
#define TVX_UTILS_HEAP_H

// Sets the C library's heap for a program that builds and frees hundreds of
// thousands of vehicles at a time.  Called once at start, before any thread,
// by programs that hold day files.
// - Small freed blocks are merged with their neighbours at once instead of
//   waiting in "fast bins" for a later sweep that walks them through memory
//   long out of the caches; the memory a load keeps is the same.
// - The mmap and trim thresholds are fixed where the library's own
//   adjustment takes them once large blocks have come and gone (which
//   Whole_Thread_Heaps would otherwise stop).
void set_heap_for_day_files();

// While one lives, a thread's heap is made writable whole when it is made
// instead of a page at a time: growing page by page takes one system call
// per 4 KiB (tens of thousands for a year of day files), each holding the
// process's memory map against every other thread's page faults.  Pages
// still cost memory only once written.  Only for the span of a parallel
// load: while the pad is this large, no heap gives freed memory back.
class Whole_Thread_Heaps {
public:
    Whole_Thread_Heaps();
    ~Whole_Thread_Heaps();
    Whole_Thread_Heaps(const Whole_Thread_Heaps&) = delete;
    Whole_Thread_Heaps& operator=(const Whole_Thread_Heaps&) = delete;
};

#endif
