#pragma once
// A reader task of the site loader: reads the vehicle files dealt to it on
// its own thread, each into vehicles of its own with their keys in order,
// for the loader's merge once every task has ended.

#include "src/tolvex_d_load_merge.h"

#include "tvx/tvx_vehicle.h"

#include <ace/Synch_Traits.h>
#include <ace/Task.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Reads one vehicle file; empty for the file store's XML and NTVD readers.
using Tolvex_D_Reader = std::function<std::vector<TVX_Vehicle>(const std::string& path)>;

class Tolvex_D_ReadFile : public ACE_Task<ACE_MT_SYNCH> {
public:
    explicit Tolvex_D_ReadFile(bool xml, Tolvex_D_Reader reader = {});
    ~Tolvex_D_ReadFile() override;

    // `rank` is the file's place in the dealing order over all tasks.
    void add_file(const std::string& path, std::size_t rank);
    int svc() override;

    const std::vector<std::string>& errors() const { return errors_; }
    // The files read, in dealing order; a failed file has none.
    std::vector<Tolvex_D_File_Read>& files_read() { return read_; }

private:
    bool xml_;
    Tolvex_D_Reader reader_;
    std::vector<std::pair<std::string, std::size_t>> files_;
    std::vector<Tolvex_D_File_Read> read_;
    std::vector<std::string> errors_;
    // The bytes of the NTVD file being read, its storage kept from file to
    // file.
    std::string text_;
};
