// The "tsplit" core's trigger definitions, read from its configuration file:
// a bad file is refused with the one documented error and leaves the core
// unconfigured; a good one evaluates, and writes and reads back the same.

#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "tvx/tvx_acq_data.h"
#include "tvx/tvx_conf.h"
#include "tvx/tvx_tvu.h"
#include "workers/tvx_tsplit_core.h"
#include "workers/tvx_tsplit_triggers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TVX_Conf conf;
    if (!fuzz::refused_or_ran([&] { conf.object_lines(fuzz::lines_of(data, size)); }))
        return 0;

    TVX_Triggers triggers;
    bool accepted = true;
    try {
        triggers.load_conf(conf);
    } catch (const std::invalid_argument& e) {
        if (std::strncmp(e.what(), "Invalid key or value '", 22) != 0)
            fuzz::finding("trigger definitions refused with another text");
        accepted = false;
    }
    // At most one entry per key of the file.
    if (triggers.above().size() + triggers.below().size() + triggers.conditions().size() >
        conf.keys("trigger_above__V").size() + conf.keys("trigger_below__V").size() +
            conf.keys("conditions").size())
        fuzz::finding("more definitions than keys");

    // The core refuses the same file as a whole.
    TVX_TSplit_Core core("tsplit", "fuzz");
    TVX_TVU unit;
    unit["conf"];
    auto* copy = static_cast<TVX_Conf*>(conf.clone());
    copy->set_path("tsplit.conf");
    unit["conf"].push_back(copy);
    core.process_tvu(&unit);
    if (!accepted && core.configured())
        fuzz::finding("core configured from refused trigger definitions");
    if (!core.configured() && unit.messages().size() != 1)
        fuzz::finding("refused configuration without exactly one message");
    if (!accepted)
        return 0;

    TVX_ACQ_Data block(512, 4, 0, 64, 0);
    for (size_t c = 0; c < 4; ++c) {
        TVX_ACQ_Analogue_Data& ch = block.analogue_channel(c);
        for (size_t i = 0; i < 64; ++i)
            ch[i] = static_cast<float>((i * (c + 3)) % 17) * 0.1f;
        ch.set_offset(0, 0.2f);
    }
    TVX_Triggers::Channel_Sets channels, conds;
    std::set<unsigned> invalid, drifted;
    const Intervals<unsigned> result = triggers.evaluate(block, &channels, &conds, &invalid, &drifted, false);
    if (!result.empty() && result.r() >= 64)
        fuzz::finding("triggered samples beyond the block");

    TVX_OutputCDR out;
    if (!triggers.marshal(out))
        fuzz::finding("writer failed on accepted definitions");
    const std::string bytes = fuzz::bytes_of(out);
    TVX_InputCDR in(bytes.data(), bytes.size());
    TVX_Triggers back;
    back.demarshal(in, TVX_MARSHAL_VERSION, false);
    if (back.above() != triggers.above() || back.below() != triggers.below() ||
        back.conditions() != triggers.conditions())
        fuzz::finding("trigger definitions changed on their way round");
    return 0;
}
