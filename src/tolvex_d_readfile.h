#pragma once
// A reader task of the site loader: on its own thread, counts the vehicles
// of each NTVD file dealt to it, for the storage they are parsed into once
// every task has ended; or reads each vehicle XML file into vehicles of its
// own with their keys in order, for the loader's merge.

#include "src/tolvex_d_load_merge.h"
#include "src/tolvex_d_load_place.h"

#include "tvx/vehicles/tvx_vehicle.h"

#include <ace/Synch_Traits.h>
#include <ace/Task.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reads one vehicle file; empty for the file store's XML and NTVD readers.
using Tolvex_D_Reader = std::function<std::vector<TVX_Vehicle>(const std::string& path)>;

// The texts of the exceptions nested in `e`, each after ": ": the readers
// give the message and nest why.
inline std::string tolvex_d_nested_reasons(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return std::string(": ") + inner.what() + tolvex_d_nested_reasons(inner);
    } catch (...) {
    }
    return {};
}

// The error list's line of a file that failed: its path, then in
// parentheses why (without the path again, which the file store's messages
// hold), how much of it did not read when `tally` can tell, and that none of
// its vehicles were taken: a file is loaded whole or not at all.
std::string tolvex_d_file_error(const std::string& path, std::string reason, const std::string& tally);

// "N of M lines did not read" for an NTVD file's text; the first bad line
// alone stops the parse, the user is told of every one.
std::string tolvex_d_ntvd_tally(std::string_view text);
// "N of M vehicles did not read" for a vehicle XML file whose frame reads;
// empty when it does not (malformed, not a vehicle file, gone).
std::string tolvex_d_xml_tally(const std::string& path);

// Runs `read` of one file: empty when it succeeds, else the error list's
// line of the file, with `tally` asked only then.  A file that fails in any
// way must not end the load of the others.
template <class Read>
std::string tolvex_d_try_file(const std::string& path, Read&& read,
                              const std::function<std::string()>& tally = {}) {
    std::string reason;
    try {
        read();
        return {};
    } catch (const std::exception& e) {
        reason = e.what() + tolvex_d_nested_reasons(e);
    } catch (...) {
    }
    std::string counted;
    if (tally) {
        try {
            counted = tally();
        } catch (...) {
            // What was found stays the message.
        }
    }
    return tolvex_d_file_error(path, std::move(reason), counted);
}

class Tolvex_D_ReadFile : public ACE_Task<ACE_MT_SYNCH> {
public:
    explicit Tolvex_D_ReadFile(bool xml, Tolvex_D_Reader reader = {});
    ~Tolvex_D_ReadFile() override;

    // `rank` is the file's place in the dealing order over all tasks.
    void add_file(const std::string& path, std::size_t rank);
    // NTVD files with the file store's reader are only counted
    // (`files_counted`), read again into their places once all are
    // (tolvex_d_read_in_place).
    int svc() override;

    bool counts() const { return !xml_ && !reader_; }
    // In dealing order; when counting, those of the files as they stand now.
    std::vector<std::string> errors() const;
    // The files read, in dealing order; a failed file has none.
    std::vector<Tolvex_D_File_Read>& files_read() { return read_; }
    // Every file dealt, in dealing order, when the task counts.
    std::vector<Tolvex_D_Counted_File>& files_counted() { return counted_; }

private:
    bool xml_;
    Tolvex_D_Reader reader_;
    std::vector<std::pair<std::string, std::size_t>> files_;
    std::vector<Tolvex_D_File_Read> read_;
    std::vector<Tolvex_D_Counted_File> counted_;
    std::vector<std::string> errors_;
};
