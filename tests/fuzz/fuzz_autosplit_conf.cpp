// The "autosplit" core's configuration file: every input is either taken
// (at most its limit of histograms, each with a positive bin width) or
// refused with exactly one error message and no histogram; a taken one
// then counts a block without failing.

#include <string>

#include "fuzz_common.h"
#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_conf.h"
#include "tvx/objects/tvx_tvu.h"
#include "workers/tvx_autosplit_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TVX_Conf conf;
    if (!fuzz::refused_or_ran([&] { conf.object_lines(fuzz::lines_of(data, size)); }))
        return 0;
    TVX_Autosplit_Core core("autosplit", "fuzz");
    TVX_TVU unit;
    auto* copy = static_cast<TVX_Conf*>(conf.clone());
    copy->set_path("autosplit.conf");
    unit["conf"].push_back(copy);
    core.process_tvu(&unit);

    if (!core.configured()) {
        if (!unit.error() || unit.messages().size() != 1)
            fuzz::finding("refused configuration without exactly one error");
        if (!core.histograms().empty())
            fuzz::finding("refused configuration left histograms");
        return 0;
    }
    if (unit.error() || unit.messages().size() > 1)
        fuzz::finding("taken configuration reported an error");
    if (core.histograms().size() > TVX_Autosplit_Core::max_combinations)
        fuzz::finding("more histograms than the limit");
    for (const auto& [p, h] : core.histograms())
        if (!(h.width() > 0.0f) || p.dt_min == 0 || p.n == 0)
            fuzz::finding("a histogram that cannot count");

    // One block ends no period (a period is at least 60 blocks): nothing is
    // written, every histogram only counts.
    const TVX_ACQ_Data block = fuzz::sawtooth_block(64);
    try {
        core.write_histograms(block);
    } catch (...) {
        fuzz::finding("a taken configuration failed on a block");
    }
    if (core.block_count() != 1)
        fuzz::finding("block not counted");
    return 0;
}
