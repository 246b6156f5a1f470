#pragma once
// The site loader's road for NTVD files: every file's vehicles counted
// first, then each vehicle parsed straight into its place in the one
// storage the vehicle list takes over.

#include "src/tolvex_d_load_merge.h"

#include "tvx/vehicles/tvx_vehicle.h"

#include <cstddef>
#include <string>
#include <vector>

// An NTVD file as a reader task counted it.
struct Tolvex_D_Counted_File {
    std::string path;
    std::size_t rank = 0;      // as Tolvex_D_File_Read's
    std::size_t vehicles = 0;  // its lines that hold one (TVX_NTVD::text_vehicles)
    std::string error;         // its line of the error list once reading or parsing failed
};

// Reads and parses the files again, laid out file by file from the highest
// rank down (day files by their dates), on `threads` threads while one more
// builds the storage ahead of them; then each key once from the file of the
// lowest rank, in key order (tolvex_d_merge_placed).  A file that fails gets
// its `error` and adds none.  One that has changed since it was counted
// still loads as it stands now.
std::vector<TVX_Vehicle> tolvex_d_read_in_place(const std::vector<Tolvex_D_Counted_File*>& files, unsigned threads,
                                                const Tolvex_D_Wait& wait = {});
