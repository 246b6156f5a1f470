#pragma once
// The site loader's merge: the vehicles of every file read, each file's keys
// in order, merged over ranges of keys on several threads into the one
// vector the vehicle list takes over.

#include "tvx/vehicles/tvx_vehicle.h"
#include "utils/parallel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The vehicles of one file as read, with their keys in order.
struct Tolvex_D_File_Read {
    using Key = TVX_Vehicle_Key;

    // The file's place in the dealing: of two files holding one key, the
    // vehicle of the lower rank is kept.
    std::size_t rank = 0;
    std::vector<TVX_Vehicle> vehicles;  // in the file's order
    // Or the vehicles lie in the load's storage, from its index `at` on.
    TVX_Vehicle* placed = nullptr;
    std::size_t at = 0;
    std::vector<Key> keys;              // ascending, each once
    // The vehicle of keys[i] is the file's order[i]-th; empty when it is the
    // i-th.
    std::vector<uint32_t> order;
    // Some of its vehicles are flagged removed: where such a one is the
    // kept vehicle of its key, the key is loaded without a vehicle.
    bool removals = false;

    Tolvex_D_File_Read() = default;
    // Keeps the first vehicle of the file of each key.  A file written in key
    // order (as the program writes them) needs no order of its own.
    Tolvex_D_File_Read(std::size_t rank, std::vector<TVX_Vehicle> read);
    // The `count` vehicles of storage[at] on.  Out of key order, they are
    // put in it where they lie (on the calling thread): the first of the
    // file of each key, then the others, which no key keeps.  So the merge
    // moves them within the storage rather than into storage of its own.
    Tolvex_D_File_Read(std::size_t rank, TVX_Vehicle* storage, std::size_t at, std::size_t count);

    std::size_t index(std::size_t i) const { return order.empty() ? i : order[i]; }
    TVX_Vehicle& vehicle(std::size_t i) { return placed ? placed[index(i)] : vehicles[index(i)]; }
    const TVX_Vehicle& vehicle(std::size_t i) const { return placed ? placed[index(i)] : vehicles[index(i)]; }
    // The vehicle of keys[i] stands for a removal.
    bool removed(std::size_t i) const { return removals && (vehicle(i).flags & TVX_Vehicle::FLAG_REMOVED) != 0; }

private:
    void key_in_order(const TVX_Vehicle* first, std::size_t count);
    // Out of order placed vehicles put in key order where they lie, the
    // later ones of a key after the others.
    void place_in_order();
};

// While threads of the load run, the calling thread waits through this,
// given whether any still runs; empty: it only waits.
using Tolvex_D_Wait = Parallel_Wait;

// Runs `body` on `threads` threads at once (`parallel_run`), then waits for
// them all.  An exception of a body is thrown again here once every thread
// has ended.
void tolvex_d_run_threads(unsigned threads, const std::function<void()>& body, const Tolvex_D_Wait& wait = {});

// Up to parts - 1 splitters, ascending, each once: the ranges between them
// hold about as many of the files' keys each.
std::vector<Tolvex_D_File_Read::Key> tolvex_d_splitters(const std::vector<Tolvex_D_File_Read>& files,
                                                          std::size_t parts);

// Every key of the files once, from the file of the lowest rank holding it,
// in key order; none where that file's vehicle is flagged removed.  The
// vehicles are moved once, into storage reserved once; the files are emptied
// and their memory given back on the threads.
std::vector<TVX_Vehicle> tolvex_d_merge_files(std::vector<Tolvex_D_File_Read> files, unsigned threads,
                                              const Tolvex_D_Wait& wait = {});

// The same for files whose vehicles lie in `storage` (which nothing else
// picks from), or some in vectors of their own.  Where every vehicle kept
// lies in the storage at or after its place in key order (day files one
// after another in date order, change files after them replacing some),
// they move there within the storage and nothing is placed anew.
std::vector<TVX_Vehicle> tolvex_d_merge_placed(std::vector<TVX_Vehicle> storage,
                                               std::vector<Tolvex_D_File_Read> files, unsigned threads,
                                               const Tolvex_D_Wait& wait = {});

// Gives `advice` (madvise) for the whole units of `unit` bytes inside the
// block's bytes from `skip` on.
void tolvex_d_advise_inside(const void* block, std::size_t skip, std::size_t bytes, uintptr_t unit, int advice);

// Storage filled once, a page at a time otherwise: large pages take one
// fault where small ones take 512.
void tolvex_d_prefer_large_pages(const void* block, std::size_t bytes);
