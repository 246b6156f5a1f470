#ifndef TVX_WORKERS_TVX_MATH_CORE_H
#define TVX_WORKERS_TVX_MATH_CORE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "workers/tvx_core_base.h"

// The channel-arithmetic core "math": mirrors, scales, renames and adds up
// the analogue channels of a block or of an event's block, measures their
// root mean square, writes the daily statistics lines engineers read to spot
// failing sensors, and can put the block as a text table into "save".
//
// Every section of its configuration but "global" is one operation, named
// "<number>_<operation>"; the sections run in the byte-wise order of their
// names, each on what the earlier ones left.  Channel numbers in the
// configuration count from 1.
class TVX_Math_Core : public TVX_Core_Base {
public:
    using TVX_Core_Base::TVX_Core_Base;
    using TVX_Core_Base::process_tvu;

    bool configured() const { return conf_ != nullptr; }

    // The operations work on the current unit's data (a block, or an event's
    // block).  Each returns 0, or -1 after an error message; data of another
    // class gives "Invalid data".

    // Runs every section, then the text table: 0, or -1 when an operation or
    // the table failed.
    int process_event();
    // Mirrors the channels (0-based; others are skipped) about their offset
    // at sample 0 and puts "-" before their labels.
    int invert(const std::vector<unsigned>& channels);
    // Scales channel i by factors[i]; with `remove_offset` about the offset
    // at sample 0, which is then dropped, else the offsets scale alike.
    int multiply(const std::map<unsigned, float>& factors, const bool& remove_offset);
    // Sets channel names: all empty first with `clear_all`, then the given ones.
    int relabel(const std::map<unsigned, std::string>& names, const bool& clear_all);
    // One line of every channel's root mean square into "append_lines".
    // A channel shorter than the block throws std::out_of_range.
    int rms();
    // One new channel per list: the signed sum of the listed channels
    // (1-based, negative subtracts), optionally their mean.
    int sum(const std::vector<std::vector<int>>& lists, const bool& remove_offset, const bool& mean);
    // One statistics line of `mode` ("invalid_channels", "maxminavg",
    // "offset", "delta" or "length") into "append_lines"; nothing when the
    // line does not apply.
    int write_stats(const std::string& mode, const bool& iso_timestamp, const bool& heavy_and_non_MP,
                    const bool& remove_offset, const bool& daily, const float& slice);

private:
    int process_tvu() override;

    // The block of the unit's data, or null after "Invalid data" from `method`.
    TVX_ACQ_Data* block(const std::string& method);
    // The sections' operations, each read from its section: 0, -1 when the
    // operation failed; a bad key gives its message and skips the section.
    int run_section(const std::string& section);
    int save_table();

    std::unique_ptr<TVX_Conf> conf_;
};

#endif
