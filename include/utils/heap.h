#ifndef TVX_UTILS_HEAP_H
#define TVX_UTILS_HEAP_H

#include <string>

// Sets the C library's heap for a program that builds and frees hundreds of
// thousands of vehicles at a time.  Called once at start, before any thread,
// by programs that hold day files.
// - Small freed blocks are merged with their neighbours at once instead of
//   waiting in "fast bins" for a later sweep that walks them through memory
//   long out of the caches; the memory a load keeps is the same.
// - The mmap threshold is fixed where the library's own adjustment takes it
//   once large blocks have come and gone (which Whole_Thread_Heaps would
//   otherwise stop).  The trim threshold is low but for the span of a
//   Whole_Thread_Heaps: a thread's heap is 64 MiB at the most, so at the
//   library's largest threshold no heap but the first would ever give back
//   what a site opened before left free, hundreds of MiB for a busy site.
void set_heap_for_day_files();

// Where the system gives large pages only on request, starts the program
// again, once, with the C library's heap asking for them (its
// "glibc.malloc.hugetlb" tunable, which is read only at start).  A load
// writes a gigabyte of fresh heap for a year of vehicles; in 4 KiB pages
// that is a page fault every few vehicles, the larger part of the load's
// processor time.  Returns when it does not restart: the tunable already set
// (a user's own choice holds), large pages off or always on, a heap that is
// not the C library's, or a failed restart.  Call first thing in main(), or
// from a static object's construction: the arguments are the process's own.
void restart_with_large_page_heap();

// The GLIBC_TUNABLES value to restart with, given the current one (null: not
// set) and the contents of the system's transparent_hugepage/enabled; empty
// when no restart is wanted.
std::string large_page_heap_tunables(const char* current, const std::string& thp_enabled);

// While one lives, a thread's heap is made writable whole when it is made
// instead of a page at a time: growing page by page takes one system call
// per 4 KiB (tens of thousands for a year of day files), each holding the
// process's memory map against every other thread's page faults.  Pages
// still cost memory only once written.  Only for the span of a parallel
// load or of parallel work that allocates as much: while the pad is this
// large, no heap gives freed memory back.  Blocks freed meanwhile give none
// back either (the trim threshold is raised with the pad), so that a heap
// is not cut back and written fresh again within one load.
class Whole_Thread_Heaps {
public:
    Whole_Thread_Heaps();
    ~Whole_Thread_Heaps();
    Whole_Thread_Heaps(const Whole_Thread_Heaps&) = delete;
    Whole_Thread_Heaps& operator=(const Whole_Thread_Heaps&) = delete;
};

#endif
