#pragma once
// A reader task of the site loader: reads the vehicle files dealt to it on
// its own thread and merges each file's vehicles into the load's shared set.

#include "tvx/tvx_vehicle.h"

#include <ace/Synch_Traits.h>
#include <ace/Task.h>
#include <ace/Thread_Mutex.h>

#include <cstddef>
#include <functional>
#include <cstdint>
#include <set>
#include <utility>
#include <string>
#include <vector>

// The vehicles of one load, keyed as every vehicle set is (time to the
// millisecond, then lane).  A vehicle of a file dealt earlier (a newer name,
// a saved change file before its day file) replaces one of a later file,
// whichever task merges first, so a reload always shows the corrected
// vehicle: the keys of every file merged so far, with its dealing rank, tell
// which file a vehicle the set holds came from.
struct Tolvex_D_Load_Set {
    using Key = std::pair<int64_t, int32_t>;
    using Node = std::set<TVX_Vehicle>::node_type;  // filled before the lock
    struct Merged {
        std::size_t rank;
        std::vector<Key> keys;  // ascending
    };
    std::set<TVX_Vehicle> vehicles;
    std::vector<Merged> merged;
    ACE_Thread_Mutex mutex;
};

// Reads one vehicle file; empty for the file store's XML and NTVD readers.
using Tolvex_D_Reader = std::function<std::vector<TVX_Vehicle>(const std::string& path)>;

class Tolvex_D_ReadFile : public ACE_Task<ACE_MT_SYNCH> {
public:
    Tolvex_D_ReadFile(Tolvex_D_Load_Set& set, bool xml, Tolvex_D_Reader reader = {});
    ~Tolvex_D_ReadFile() override;

    // `rank` is the file's place in the dealing order over all tasks.
    void add_file(const std::string& path, std::size_t rank);
    int svc() override;

    const std::vector<std::string>& errors() const { return errors_; }

private:
    void merge(std::vector<Tolvex_D_Load_Set::Node>& nodes, std::vector<Tolvex_D_Load_Set::Key> keys,
               std::size_t rank);

    Tolvex_D_Load_Set* set_;
    bool xml_;
    Tolvex_D_Reader reader_;
    std::vector<std::pair<std::string, std::size_t>> files_;
    std::vector<std::string> errors_;
};
